# The CMake package other projects find with find_package(Quorlin): from the
# installed tree (`cmake --install`), or from this build tree used in place
# (-DQuorlin_DIR=<this build tree>). It carries the packer and both launchers
# it copies, prebuilt, and quorlin_add_launcher(). Every tree installs both
# launchers, so any installed packer makes Windows and Linux executables: the
# Windows tree its own launcher and the linux tree's; the host and release
# trees the launchers of the windows and linux trees beside them.
include(CMakePackageConfigHelpers)
if(WIN32)
  set(default_stub "")
else()
  set(default_stub "${QUORLIN_STUB}")
  if(NOT default_stub)
    set(default_stub "${QUORLIN_BUILD_ROOT}/windows/launcher/quorlin-launcher.exe")
  endif()
  set(QUORLIN_INSTALL_STUB "${default_stub}" CACHE FILEPATH "The Windows launcher installed with the packer")
endif()
set(default_stub "${QUORLIN_LINUX_STUB}")
if(NOT default_stub)
  set(default_stub "${QUORLIN_BUILD_ROOT}/linux/launcher/quorlin-launcher-linux")
endif()
set(QUORLIN_INSTALL_LINUX_STUB "${default_stub}" CACHE FILEPATH "The Linux launcher installed with the packer")
# Where the launchers go, relative to the prefix: beside the packer (bin), or
# lib/quorlin, the other place the packer looks (the Debian package).
set(QUORLIN_INSTALL_LAUNCHER_DIR bin CACHE STRING "Where the launchers are installed: bin or lib/quorlin")

install(TARGETS quorlin-pack RUNTIME DESTINATION bin)
if(WIN32)
  set(launcher_file "$<TARGET_FILE:quorlin-launcher>")
  install(TARGETS quorlin-launcher RUNTIME DESTINATION ${QUORLIN_INSTALL_LAUNCHER_DIR})
else()
  set(launcher_file "${QUORLIN_INSTALL_STUB}")
  install(PROGRAMS "${QUORLIN_INSTALL_STUB}" DESTINATION ${QUORLIN_INSTALL_LAUNCHER_DIR})
endif()
install(PROGRAMS "${QUORLIN_INSTALL_LINUX_STUB}" DESTINATION ${QUORLIN_INSTALL_LAUNCHER_DIR})

set(config_dir lib/cmake/Quorlin)
write_basic_package_version_file("${CMAKE_BINARY_DIR}/QuorlinConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)

# Installed: every path relative to the config file's own folder.
set(QUORLIN_CONFIG_TO_PREFIX "../../..")
set(QUORLIN_CONFIG_PACK "\${_quorlin_prefix}/bin/quorlin-pack${CMAKE_EXECUTABLE_SUFFIX}")
set(QUORLIN_CONFIG_LAUNCHER "\${_quorlin_prefix}/${QUORLIN_INSTALL_LAUNCHER_DIR}/quorlin-launcher.exe")
set(QUORLIN_CONFIG_LINUX_LAUNCHER "\${_quorlin_prefix}/${QUORLIN_INSTALL_LAUNCHER_DIR}/quorlin-launcher-linux")
set(QUORLIN_CONFIG_FUNCTIONS "\${CMAKE_CURRENT_LIST_DIR}/QuorlinAddLauncher.cmake")
configure_file("${CMAKE_SOURCE_DIR}/cmake/QuorlinConfig.cmake.in" "${CMAKE_BINARY_DIR}/install/QuorlinConfig.cmake" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/install/QuorlinConfig.cmake" "${CMAKE_BINARY_DIR}/QuorlinConfigVersion.cmake"
  "${CMAKE_SOURCE_DIR}/cmake/QuorlinAddLauncher.cmake" "${CMAKE_SOURCE_DIR}/cmake/QuorlinInputsChanged.cmake"
  DESTINATION ${config_dir})

# In place: the build tree's own files, by absolute path.
set(QUORLIN_CONFIG_TO_PREFIX ".")
set(QUORLIN_CONFIG_PACK "$<TARGET_FILE:quorlin-pack>")
set(QUORLIN_CONFIG_LAUNCHER "${launcher_file}")
set(QUORLIN_CONFIG_LINUX_LAUNCHER "${QUORLIN_INSTALL_LINUX_STUB}")
set(QUORLIN_CONFIG_FUNCTIONS "${CMAKE_SOURCE_DIR}/cmake/QuorlinAddLauncher.cmake")
configure_file("${CMAKE_SOURCE_DIR}/cmake/QuorlinConfig.cmake.in" "${CMAKE_BINARY_DIR}/QuorlinConfig.cmake.genex" @ONLY)
file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/QuorlinConfig.cmake" INPUT "${CMAKE_BINARY_DIR}/QuorlinConfig.cmake.genex")
