# The Linux launcher's tree: a static x86-64 program linked against musl
# (Debian's musl-tools), so that one file runs on any x86-64 distribution.
# Both languages go through gcc with musl's specs file (what musl-gcc
# adds): its C headers, crt files and libc in place of glibc's; for C++ the
# C++ library's headers are kept for the few templates the code uses, and
# nothing of the C++ library is linked (no exceptions, no RTTI). The flags
# reach the link line too, so the specs are named once, there.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUORLIN_MUSL ON)
set(musl_specs /usr/lib/x86_64-linux-musl/musl-gcc.specs)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-specs ${musl_specs}")
execute_process(COMMAND g++ -dumpversion OUTPUT_VARIABLE gxx_version OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCH "^[0-9]+" gxx_major "${gxx_version}")
set(CMAKE_CXX_FLAGS_INIT
  "-specs ${musl_specs} -isystem /usr/include/c++/${gxx_major} -isystem /usr/include/x86_64-linux-gnu/c++/${gxx_major} -include ${CMAKE_CURRENT_LIST_DIR}/musl-cxx-prelude.h -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-threadsafe-statics")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -s -Wl,--gc-sections")
set(CMAKE_FIND_ROOT_PATH /usr/lib/x86_64-linux-musl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
