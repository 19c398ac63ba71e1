# The CMake package other projects find with find_package(Quorlin): from the
# installed tree (`cmake --install`), or from this build tree used in place
# (-DQuorlin_DIR=<this build tree>). It carries the packer and the launcher
# it copies, prebuilt, and quorlin_add_launcher(). The host tree installs the
# Linux packer with the launcher the Windows tree built (QUORLIN_STUB, which
# the host preset sets); the Windows tree installs both as Windows programs.
include(CMakePackageConfigHelpers)
if(WIN32)
  set(launcher_file "$<TARGET_FILE:quorlin-launcher>")
  install(TARGETS quorlin-launcher RUNTIME DESTINATION bin)
elseif(QUORLIN_STUB)
  set(launcher_file "${QUORLIN_STUB}")
  install(PROGRAMS "${QUORLIN_STUB}" DESTINATION bin)
else()
  return()  # no launcher to hand on
endif()
install(TARGETS quorlin-pack RUNTIME DESTINATION bin)
# The Linux launcher beside the packer, where the packer looks for it.
if(QUORLIN_LINUX_STUB AND NOT WIN32)
  install(PROGRAMS "${QUORLIN_LINUX_STUB}" DESTINATION bin)
endif()

set(config_dir lib/cmake/Quorlin)
write_basic_package_version_file("${CMAKE_BINARY_DIR}/QuorlinConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)

# Installed: every path relative to the config file's own folder.
set(QUORLIN_CONFIG_TO_PREFIX "../../..")
set(QUORLIN_CONFIG_PACK "\${_quorlin_prefix}/bin/quorlin-pack${CMAKE_EXECUTABLE_SUFFIX}")
set(QUORLIN_CONFIG_LAUNCHER "\${_quorlin_prefix}/bin/quorlin-launcher.exe")
set(QUORLIN_CONFIG_LINUX_LAUNCHER "\${_quorlin_prefix}/bin/quorlin-launcher-linux")
set(QUORLIN_CONFIG_FUNCTIONS "\${CMAKE_CURRENT_LIST_DIR}/QuorlinAddLauncher.cmake")
configure_file("${CMAKE_SOURCE_DIR}/cmake/QuorlinConfig.cmake.in" "${CMAKE_BINARY_DIR}/install/QuorlinConfig.cmake" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/install/QuorlinConfig.cmake" "${CMAKE_BINARY_DIR}/QuorlinConfigVersion.cmake"
  "${CMAKE_SOURCE_DIR}/cmake/QuorlinAddLauncher.cmake" "${CMAKE_SOURCE_DIR}/cmake/QuorlinInputsChanged.cmake"
  DESTINATION ${config_dir})

# In place: the build tree's own files, by absolute path.
set(QUORLIN_CONFIG_TO_PREFIX ".")
set(QUORLIN_CONFIG_PACK "$<TARGET_FILE:quorlin-pack>")
set(QUORLIN_CONFIG_LAUNCHER "${launcher_file}")
set(QUORLIN_CONFIG_LINUX_LAUNCHER "${QUORLIN_LINUX_STUB}")
set(QUORLIN_CONFIG_FUNCTIONS "${CMAKE_SOURCE_DIR}/cmake/QuorlinAddLauncher.cmake")
configure_file("${CMAKE_SOURCE_DIR}/cmake/QuorlinConfig.cmake.in" "${CMAKE_BINARY_DIR}/QuorlinConfig.cmake.genex" @ONLY)
file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/QuorlinConfig.cmake" INPUT "${CMAKE_BINARY_DIR}/QuorlinConfig.cmake.genex")
