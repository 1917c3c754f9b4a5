# Install rules, the CMake package (find_package(vlm)) and the pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS vlm vlm-webkit EXPORT vlmTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Only the headers a host needs are installed: include/vlm/ (the API) and include/vlm/platform/
# (the port-layer interfaces a host uses or implements). Everything else under platform/ and lib/
# is internal and stays in the source tree. The testing kit's headers go with it (testing/).
install(FILES ${VLM_PUBLIC_HEADERS} DESTINATION ${VLM_INSTALL_INCLUDEDIR}/vlm)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vlm/platform DESTINATION ${VLM_INSTALL_INCLUDEDIR}/vlm
  FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/vlm.bundle DESTINATION ${CMAKE_INSTALL_DATADIR}/vlm)

install(EXPORT vlmTargets NAMESPACE vlm:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vlm)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vlmConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vlmConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vlm)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vlmConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vlmConfig.cmake ${PROJECT_BINARY_DIR}/vlmConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vlm)

# Relocatable: the prefix is found from where the .pc file sits, so `cmake --install --prefix` works.
file(RELATIVE_PATH VLM_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VLM_PC_TO_PREFIX "${VLM_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vlm.pc.in ${PROJECT_BINARY_DIR}/vlm.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/vlm-webkit.pc.in ${PROJECT_BINARY_DIR}/vlm-webkit.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vlm.pc ${PROJECT_BINARY_DIR}/vlm-webkit.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
