# Run as a build step by quorlin_add_launcher() where the build tool cannot
# read the packer's dependency file (CMake's Makefile generators):
#   cmake -DOUTPUT=APP.exe -DDEPFILE=APP.d -DSTAMP=stamp -P QuorlinInputsChanged.cmake
# Touches STAMP, which the packing depends on, when the output or the
# dependency file is missing, or an input it names is gone or newer than the
# output; otherwise leaves it alone, and nothing is packed.
set(changed FALSE)
if(NOT EXISTS "${OUTPUT}" OR NOT EXISTS "${DEPFILE}" OR NOT EXISTS "${STAMP}")
  set(changed TRUE)
else()
  # One input a line after the rule's first, as the packer writes it:
  # "  PATH \", with spaces and '#' escaped by a backslash and '$' doubled.
  # The continuations go first: a line's last backslash would escape the
  # list's ';'.
  file(READ "${DEPFILE}" rule)
  string(REPLACE " \\\n" "\n" rule "${rule}")
  string(REPLACE "\n" ";" lines "${rule}")
  list(REMOVE_AT lines 0)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^ +" "" input "${line}")
    if(input STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "\\\\([ #])" "\\1" input "${input}")
    string(REPLACE "$$" "$" input "${input}")
    # IS_NEWER_THAN is also true for equal times: the packer dates its
    # output after every input it read.
    if(NOT EXISTS "${input}" OR "${input}" IS_NEWER_THAN "${OUTPUT}")
      set(changed TRUE)
      break()
    endif()
  endforeach()
endif()
if(changed)
  file(TOUCH "${STAMP}")
endif()
