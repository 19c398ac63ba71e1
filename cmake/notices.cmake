# Writes the third-party notices from the copyright files of the Debian
# packages the binaries are built from, never by hand:
#   cmake -DOUT_DIR=folder -P notices.cmake
# makes, in OUT_DIR,
#   launcher-windows-x64.txt  what an application packed with the Windows
#                             launcher must carry
#   launcher-linux-x64.txt    the same for the Linux launcher
#   THIRD-PARTY-NOTICES.txt   everything every binary of a release links:
#                             both launchers and both packers
#   launcher_notices.h        the two launcher texts as C++ string literals,
#                             compiled into the packer (`quorlin-pack notices`)
# The libraries built for mingw and musl by scripts/setup come from Debian's
# source packages of the same libraries, so the copyright file of Debian's
# binary package of each (/usr/share/doc/PACKAGE/copyright) is theirs too.
cmake_minimum_required(VERSION 3.20)
if(NOT OUT_DIR)
  message(FATAL_ERROR "notices.cmake: give -DOUT_DIR=folder")
endif()
set(doc /usr/share/doc)

# One library a line: key, Debian package whose copyright file holds its
# licence, and what it is.
set(libraries
  "zstd|libzstd1|zstd, the payload's compression (built from Debian's source package libzstd)"
  "libdeflate|libdeflate0|libdeflate, CRC-32 (built from Debian's source package libdeflate)"
  "zlib|zlib1g|zlib, CRC-32 joining (built with musl from Debian's source package zlib)"
  "zlib-mingw|libz-mingw-w64|zlib for Windows, CRC-32 joining (Debian's libz-mingw-w64)"
  "musl|musl|musl, the C library of the Linux launcher, linked statically"
  "mingw-w64|mingw-w64-common|the mingw-w64 runtime: the C runtime start-up code and winpthreads, linked statically"
  "xxhash|libxxhash0|xxHash, the build identity's hash (header only)"
  "libpng|libpng16-16|libpng, reading a PNG splash image (for Windows built from Debian's source package libpng1.6)"
  "expat|libexpat1|Expat, reading application manifests (for Windows built from Debian's source package expat)"
  "cli11|libcli11-dev|CLI11, the command line (header only)"
  "tomlplusplus|libtomlplusplus-dev|toml++, the project file (header only)"
  "glibc|libc6|the GNU C Library, linked statically into the Linux packer")

# What each binary links, in the order its notices are listed. The GCC
# runtime (libgcc, libstdc++) is under the GCC Runtime Library Exception,
# which asks for no notice: gcc-runtime stands for that statement.
set(binary_windows-launcher zstd libdeflate zlib-mingw mingw-w64 gcc-runtime)
set(binary_linux-launcher zstd libdeflate zlib musl gcc-runtime)
set(binary_windows-packer zstd libdeflate zlib-mingw xxhash libpng expat cli11 tomlplusplus mingw-w64 gcc-runtime)
set(binary_linux-packer zstd libdeflate zlib xxhash libpng expat cli11 tomlplusplus glibc gcc-runtime)

set(rule "================================================================================")
set(gcc_runtime_text "The GCC runtime (libgcc, libstdc++) is linked under the GCC Runtime Library
Exception (version 3.1), which asks nothing of the program it is linked into:
no notice is required for it.\n")

function(library_text key out_var)
  if(key STREQUAL "gcc-runtime")
    set(${out_var} "${rule}\nGCC runtime library (libgcc, libstdc++)\n${rule}\n${gcc_runtime_text}" PARENT_SCOPE)
    return()
  endif()
  foreach(line IN LISTS libraries)
    string(REPLACE "|" ";" fields "${line}")
    list(GET fields 0 name)
    if(name STREQUAL key)
      list(GET fields 1 package)
      list(GET fields 2 what)
      set(file "${doc}/${package}/copyright")
      if(NOT EXISTS "${file}")
        message(FATAL_ERROR "notices.cmake: ${file} is missing: install the Debian package ${package} (scripts/setup does)")
      endif()
      file(READ "${file}" copyright)
      set(extra "")
      if(key STREQUAL "glibc")
        # The GNU LGPL 2.1 lets a program link the library statically when
        # its user can relink it with a modified library (its section 6):
        # Quorlin's whole source and its build scripts are published, so the
        # packer can be linked again, and glibc's source is Debian's package.
        execute_process(COMMAND dpkg-query -W -f=\${Version} libc6 OUTPUT_VARIABLE glibc_version
                        RESULT_VARIABLE failed ERROR_QUIET)
        if(failed)
          set(glibc_version "(the version of Debian's libc6)")
        endif()
        set(extra "The GNU C Library is under the GNU Lesser General Public License 2.1 or
later (its text is below). quorlin-pack for Linux links it statically. As that
licence's section 6 asks, you may link quorlin-pack again with a modified
GNU C Library: Quorlin's complete source, with the scripts that build and
link the packer (scripts/setup, scripts/build), is available wherever this
release is, and the library's source is Debian's source package glibc, version ${glibc_version}.

")
      endif()
      set(${out_var} "${rule}\n${what}\n(from Debian's ${file})\n${rule}\n${extra}${copyright}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "notices.cmake: no library named ${key}")
endfunction()

function(notices_of binary out_var)
  set(text "")
  foreach(key IN LISTS binary_${binary})
    library_text(${key} part)
    string(APPEND text "\n${part}")
  endforeach()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

set(launcher_intro_windows "Third-party notices of the Quorlin launcher for Windows (x64)")
set(launcher_intro_linux "Third-party notices of the Quorlin launcher for Linux (x86-64)")
set(launcher_why "Every executable Quorlin makes is a copy of its launcher, which links the
libraries below. Their licences ask that their notices go with every copy:
ship this text with the application (a file beside it, or in its
documentation or about box).\n")
file(MAKE_DIRECTORY "${OUT_DIR}")
foreach(system windows linux)
  notices_of(${system}-launcher body)
  set(launcher_${system} "${launcher_intro_${system}}\n\n${launcher_why}${body}")
  file(WRITE "${OUT_DIR}/launcher-${system}-x64.txt" "${launcher_${system}}")
endforeach()

# The release's file: which binary links what, then each text once.
set(all "Third-party notices of Quorlin\n\nEach binary of this release links the libraries listed for it; each\nlibrary's copyright and licence follow, once.\n\n")
set(binary_title_windows-launcher "quorlin-launcher.exe (the Windows launcher)")
set(binary_title_linux-launcher "quorlin-launcher-linux (the Linux launcher)")
set(binary_title_windows-packer "quorlin-pack.exe (the packer for Windows)")
set(binary_title_linux-packer "quorlin-pack (the packer for Linux)")
set(keys "")
foreach(binary windows-launcher linux-launcher windows-packer linux-packer)
  string(JOIN ", " listed ${binary_${binary}})
  string(APPEND all "${binary_title_${binary}}:\n  ${listed}\n")
  list(APPEND keys ${binary_${binary}})
endforeach()
list(REMOVE_DUPLICATES keys)
foreach(key IN LISTS keys)
  library_text(${key} part)
  string(APPEND all "\n${part}")
endforeach()
file(WRITE "${OUT_DIR}/THIRD-PARTY-NOTICES.txt" "${all}")

# The packer carries the launcher texts itself: no file to find at run time.
set(delimiter "QUORLIN_NOTICES")
set(header "// Generated by cmake/notices.cmake from Debian's copyright files.\n#pragma once\n\n")
foreach(system windows linux)
  string(FIND "${launcher_${system}}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "notices.cmake: a copyright file holds the literal's delimiter ${delimiter}")
  endif()
  string(TOUPPER "${system}" upper)
  string(APPEND header "inline constexpr char ${upper}_LAUNCHER_NOTICES[] = R\"${delimiter}(${launcher_${system}})${delimiter}\";\n")
endforeach()
file(WRITE "${OUT_DIR}/launcher_notices.h.new" "${header}")
# Rewritten only when it changes, so the packer is not compiled again for nothing.
file(COPY_FILE "${OUT_DIR}/launcher_notices.h.new" "${OUT_DIR}/launcher_notices.h" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT_DIR}/launcher_notices.h.new")
