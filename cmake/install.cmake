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

# The pkg-config file finds the prefix from its own place, so that `cmake --install --prefix` works.
set(pkgconfig_dir ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig)
cmake_path(RELATIVE_PATH CMAKE_INSTALL_FULL_INCLUDEDIR BASE_DIRECTORY ${pkgconfig_dir} OUTPUT_VARIABLE to_includedir)
configure_file(cmake/vx_sdk.pc.in vx_sdk.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vx_sdk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT library)
