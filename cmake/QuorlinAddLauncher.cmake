# quorlin_add_launcher(): packs an application into one executable at build
# time, for Windows or for Linux, with the prebuilt launchers and packer. The same function serves
# this project's own example and, through the installed package
# (QuorlinConfig.cmake), any other project; it compiles nothing for Windows.
#
# Set before including: QUORLIN_PACK (the packer command, a list: a program
# and what runs it), QUORLIN_LAUNCHER (the Windows launcher to copy) and,
# optionally, QUORLIN_LINUX_LAUNCHER (the Linux one) and QUORLIN_PACK_DEPENDS
# (targets that make any of them).
#
# quorlin_add_launcher(target
#     APP_DIR folder MAIN relpath | PAYLOAD file | CONFIG quorlin.toml
#     [DEPENDS what-makes-the-folder...] [OUTPUT file.exe]
#     [NAME name] [UNPACK_DIR template] [CONSOLE | WINDOWED] [ARGS arg...]
#     [ICON file.ico] [VERSION x.y.z[.w]] [COMPANY text] [PRODUCT text]
#     [DESCRIPTION text] [COPYRIGHT text] [KEEP_VERSIONS n] [LEVEL 1-22] [THREADS n]
#     [EXECUTION_LEVEL level] [PROGRESS_TEXT text] [NO_PROGRESS]
#     [TARGET windows-x64 | linux-x64] [STUB launcher.exe])
#
# Each option is `quorlin-pack build`'s of that name (ARGS: one --arg each, in
# order, an empty one kept; VERSION: the file version, and {VERSION} in the
# template; STUB: another launcher to copy than QUORLIN_LAUNCHER). The system
# is TARGET's, else the main program's, as the packer decides at build time
# (an ELF program or a #! script makes a Linux executable): it gets both
# launchers. The executable is OUTPUT, by default target.exe in the current
# binary folder (target alone for TARGET linux-x64, or a MAIN that does not
# end in .exe), and always carries its entry index; the target's
# QUORLIN_EXECUTABLE property names it.
# PAYLOAD packs a file `quorlin-pack create` wrote at build time. CONFIG
# takes the options of a project file (`quorlin-pack build --config`), the
# folder and main program too; an option given here wins over the file's, and
# the output and the launcher are always the function's. The executable is
# packed again when a file of the folder changes, appears or goes, when the
# launcher, the icon, the payload file or the project file changes, and when
# an option does.
set(_QUORLIN_FUNCTION_DIR "${CMAKE_CURRENT_LIST_DIR}")
function(quorlin_add_launcher target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "CONSOLE;WINDOWED;NO_PROGRESS"
    "APP_DIR;MAIN;PAYLOAD;CONFIG;OUTPUT;NAME;UNPACK_DIR;ICON;VERSION;COMPANY;PRODUCT;DESCRIPTION;COPYRIGHT;KEEP_VERSIONS;LEVEL;THREADS;EXECUTION_LEVEL;STUB;PROGRESS_TEXT;TARGET"
    "DEPENDS;ARGS")
  set(where "quorlin_add_launcher(${target})")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${where}: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_STUB)
    set(ARG_STUB "${QUORLIN_LAUNCHER}")
  endif()
  if(NOT QUORLIN_PACK OR NOT ARG_STUB)
    message(FATAL_ERROR "${where}: QUORLIN_PACK and QUORLIN_LAUNCHER are not set; use find_package(Quorlin)")
  endif()
  if(ARG_CONSOLE AND ARG_WINDOWED)
    message(FATAL_ERROR "${where}: CONSOLE and WINDOWED exclude each other")
  endif()
  if(ARG_TARGET AND NOT ARG_TARGET MATCHES "^(windows-x64|linux-x64)$")
    message(FATAL_ERROR "${where}: TARGET is windows-x64 or linux-x64, not ${ARG_TARGET}")
  endif()
  if(NOT ARG_OUTPUT)
    # A Linux program's name has no extension.
    if(ARG_TARGET STREQUAL "linux-x64" OR (ARG_MAIN AND NOT ARG_MAIN MATCHES "\\.[eE][xX][eE]$" AND NOT ARG_TARGET))
      set(ARG_OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${target}")
    else()
      set(ARG_OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${target}.exe")
    endif()
  endif()
  # Ninja and make name every target by a path in the binary folder: an
  # output of that name there (OUTPUT .../HelloApp beside the target
  # HelloApp) would be made by two rules (Ninja), or be the target's own
  # rule, always out of date (make). The packer then writes into the
  # target's own folder, and a copy goes to OUTPUT; the build tracks the
  # first.
  set(copy_to "")
  get_filename_component(output_name "${ARG_OUTPUT}" NAME)
  if(output_name STREQUAL target)
    set(copy_to "${ARG_OUTPUT}")
    set(ARG_OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir/${target}")
  endif()
  # With a project file, its name (or else the output's) is the default.
  if(NOT ARG_NAME AND NOT ARG_CONFIG)
    set(ARG_NAME "${target}")
  endif()

  # What the folder holds is known only once it is filled, at build time:
  # the packer lists every file and folder it read in a dependency file, and
  # the build runs it again when any of them changes, appears or goes.
  set(inputs "")
  set(pack_args "")
  if(ARG_CONFIG)
    # The packer names the file in its dependency file as well; here it is
    # also an input from the first build on.
    get_filename_component(ARG_CONFIG "${ARG_CONFIG}" ABSOLUTE)
    set(pack_args --config "${ARG_CONFIG}")
    set(inputs "${ARG_CONFIG}")
  endif()
  if(ARG_APP_DIR AND NOT ARG_PAYLOAD)
    if(NOT ARG_MAIN AND NOT ARG_CONFIG)
      message(FATAL_ERROR "${where}: APP_DIR needs MAIN, the main program's path in it")
    endif()
    list(APPEND pack_args "${ARG_APP_DIR}")
  elseif(ARG_PAYLOAD AND NOT ARG_APP_DIR)
    list(APPEND pack_args --payload "${ARG_PAYLOAD}")
    list(APPEND inputs "${ARG_PAYLOAD}")
  elseif(NOT ARG_CONFIG)
    message(FATAL_ERROR "${where}: give either APP_DIR and MAIN, PAYLOAD, or CONFIG")
  endif()
  if(ARG_MAIN)
    list(APPEND pack_args --main "${ARG_MAIN}")
  endif()

  if(ARG_NAME)
    list(APPEND pack_args --name "${ARG_NAME}")
  endif()
  # VERSION is the file version: --version is only its old spelling, which
  # the packer answers with a note.
  if(DEFINED ARG_VERSION AND NOT ARG_VERSION STREQUAL "")
    list(APPEND pack_args --file-version "${ARG_VERSION}")
  endif()
  foreach(option UNPACK_DIR ICON COMPANY PRODUCT DESCRIPTION COPYRIGHT KEEP_VERSIONS LEVEL THREADS EXECUTION_LEVEL PROGRESS_TEXT)
    if(DEFINED ARG_${option} AND NOT ARG_${option} STREQUAL "")
      string(TOLOWER "--${option}" flag)
      string(REPLACE "_" "-" flag "${flag}")
      list(APPEND pack_args ${flag} "${ARG_${option}}")
    endif()
  endforeach()
  if(ARG_ICON)
    list(APPEND inputs "${ARG_ICON}")
  endif()
  if(ARG_NO_PROGRESS)
    list(APPEND pack_args --no-progress)
  endif()
  if(ARG_CONSOLE)
    list(APPEND pack_args --console)
  elseif(ARG_WINDOWED)
    list(APPEND pack_args --windowed)
  endif()
  # One "--arg=VALUE" each: an empty value stays an argument that way (the
  # list is walked element by element, and the word is never empty).
  set(fixed "")
  foreach(argument IN LISTS ARG_ARGS)
    list(APPEND fixed "--arg=${argument}")
  endforeach()

  set(depfile "${CMAKE_CURRENT_BINARY_DIR}/${target}.quorlin.d")
  # Both launchers: which one is copied the main program decides, when the
  # folder is filled.
  set(linux_stub "")
  if(QUORLIN_LINUX_LAUNCHER)
    set(linux_stub --linux-stub "${QUORLIN_LINUX_LAUNCHER}")
  endif()
  if(ARG_TARGET)
    list(APPEND pack_args --target "${ARG_TARGET}")
  endif()
  set(command ${QUORLIN_PACK} build ${pack_args} ${fixed} --stub "${ARG_STUB}" ${linux_stub} -o "${ARG_OUTPUT}" --quiet
    --depfile "${depfile}")
  # Ninja runs a command again when its text changes; a Makefile build does
  # not, so the command is also written to a file that the output depends on,
  # rewritten only when it changes: a changed option packs again in both.
  set(options_file "${CMAKE_CURRENT_BINARY_DIR}/${target}.quorlin-options")
  string(JOIN "\n" options_text ${command})
  file(GENERATE OUTPUT "${options_file}" CONTENT "${options_text}\n")
  # Ninja reads the dependency file itself (its paths are absolute, so they
  # mean the same under either setting of CMP0116). CMake's Makefile
  # generators (3.25) keep every input a dependency file ever named, so after
  # a file left the folder every build would pack again: there a step that
  # runs on every build compares the inputs the packer last read with the
  # output, and touches a stamp that the packing depends on when one changed.
  if(CMAKE_GENERATOR MATCHES "Ninja")
    set(watch DEPFILE "${depfile}")
  else()
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.quorlin-inputs")
    add_custom_target(${target}-inputs
      COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${ARG_OUTPUT}" "-DDEPFILE=${depfile}" "-DSTAMP=${stamp}"
        -P "${_QUORLIN_FUNCTION_DIR}/QuorlinInputsChanged.cmake"
      BYPRODUCTS "${stamp}"
      VERBATIM)
    # After what fills the folder: targets by order, files by their rules.
    foreach(dependency IN LISTS ARG_DEPENDS)
      if(TARGET "${dependency}")
        add_dependencies(${target}-inputs "${dependency}")
      else()
        set_property(TARGET ${target}-inputs APPEND PROPERTY SOURCES "${dependency}")
      endif()
    endforeach()
    set(watch DEPENDS "${stamp}")
  endif()
  set(copy_command "")
  if(copy_to)
    set(copy_command COMMAND "${CMAKE_COMMAND}" -E copy "${ARG_OUTPUT}" "${copy_to}")
  endif()
  add_custom_command(OUTPUT "${ARG_OUTPUT}"
    COMMAND ${command}
    ${copy_command}
    DEPENDS ${QUORLIN_PACK_DEPENDS} "${ARG_STUB}" ${QUORLIN_LINUX_LAUNCHER} ${ARG_DEPENDS} ${inputs} "${options_file}"
    ${watch}
    COMMENT "Packing ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${ARG_OUTPUT}")
  if(copy_to)
    set(ARG_OUTPUT "${copy_to}")
  endif()
  set_target_properties(${target} PROPERTIES QUORLIN_EXECUTABLE "${ARG_OUTPUT}")
endfunction()
