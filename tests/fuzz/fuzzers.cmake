# The fuzz tree (the fuzz preset: clang, into build/fuzz), included by the
# root CMakeLists.txt in place of everything else: the two fuzzers that
# scripts/fuzz runs, built with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and the writer of the payload seeds. The
# preset's build type (Fuzz) adds no flags: these are all.
set(fuzz_flags -O1 -g -fno-omit-frame-pointer -fno-sanitize-recover=all)

# The code under test is instrumented for coverage; the seam and the harness
# only for the sanitizers, so that the oracle's own branches do not count as
# new behaviour.
function(quorlin_fuzzer name)  # NAME TESTED source-list... HARNESS file...
  cmake_parse_arguments(PARSE_ARGV 1 fuzzer "" "" "TESTED;HARNESS")
  quorlin_sources(tested ${fuzzer_TESTED})
  add_library(${name}-tested OBJECT ${tested})
  target_compile_options(${name}-tested PRIVATE ${fuzz_flags} -fsanitize=fuzzer-no-link,address,undefined)
  add_executable(${name} ${fuzzer_HARNESS} $<TARGET_OBJECTS:${name}-tested>)
  target_compile_options(${name} PRIVATE ${fuzz_flags} -fsanitize=address,undefined)
  target_compile_definitions(${name} PRIVATE QUORLIN_FUZZ_STRUCTURED)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${QUORLIN_ZSTD} ${QUORLIN_DEFLATE} ${QUORLIN_EXPAT} PNG::PNG ${QUORLIN_ZLIB})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
endfunction()

# The directory cache compares every path with up to 1,024 others; tracing
# those compares would triple the time an input takes.
set_source_files_properties(paths/wide_string.cpp PROPERTIES COMPILE_OPTIONS -fno-sanitize-coverage=trace-cmp)

# The launcher's payload stream reader, entry index and unpacking.
quorlin_fuzzer(quorlin-payload-fuzzer TESTED engine format
  HARNESS tests/fake_os/fake_os.cpp tests/fake_os/folders_by_path.cpp tests/fuzz/payload_fuzzer.cpp)
# The reader of the verified state a warm start trusts.
quorlin_fuzzer(quorlin-verified-state-fuzzer TESTED format HARNESS tests/fuzz/verified_state_fuzzer.cpp)
# The packer's reading of a whole file as info, list, verify and extract read it.
quorlin_fuzzer(quorlin-executable-fuzzer TESTED packer format HARNESS tests/fuzz/executable_fuzzer.cpp)

# The payload seeds, written with the packer's own code (no sanitizers), as
# the host tree's make_seeds is.
quorlin_sources(seed_sources packer format)
add_executable(make_seeds tests/fuzz/make_seeds.cpp ${seed_sources})
target_compile_options(make_seeds PRIVATE ${fuzz_flags})
target_link_libraries(make_seeds PRIVATE ${QUORLIN_ZSTD} ${QUORLIN_DEFLATE} ${QUORLIN_EXPAT} PNG::PNG ${QUORLIN_ZLIB})
set_target_properties(make_seeds PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
