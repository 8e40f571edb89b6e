# Installs the library, its header, a pkg-config file and the CMake package vx_sdk with the target vx_sdk::vx_sdk,
# all as the component "library"; and the simulated glove as the component "simulator", which a package may leave out:
# `cmake --install build --component library`.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vx_sdk)

install(TARGETS vx_sdk EXPORT vx_sdk LIBRARY COMPONENT library INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/vx_sdk.h TYPE INCLUDE COMPONENT library)
install(TARGETS vx_sim_glove RUNTIME COMPONENT simulator)

install(EXPORT vx_sdk NAMESPACE vx_sdk:: FILE vx_sdkConfig.cmake DESTINATION ${package_dir} COMPONENT library)
write_basic_package_version_file(vx_sdkConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vx_sdkConfigVersion.cmake DESTINATION ${package_dir} COMPONENT library)

# The pkg-config file names the installed folders plainly, and so is written when the install runs: only then is the
# prefix known, which `cmake --install --prefix` may change.
install(CODE "
  set(PROJECT_DESCRIPTION [[${PROJECT_DESCRIPTION}]])
  set(PROJECT_VERSION ${PROJECT_VERSION})
  set(libdir [[${CMAKE_INSTALL_LIBDIR}]])
  set(includedir [[${CMAKE_INSTALL_INCLUDEDIR}]])
  foreach(folder libdir includedir)
    cmake_path(ABSOLUTE_PATH \${folder} BASE_DIRECTORY \${CMAKE_INSTALL_PREFIX} NORMALIZE)
  endforeach()
  configure_file([[${PROJECT_SOURCE_DIR}/cmake/vx_sdk.pc.in]] [[${PROJECT_BINARY_DIR}/pkgconfig/vx_sdk.pc]] @ONLY)
" COMPONENT library)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/vx_sdk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT library)
