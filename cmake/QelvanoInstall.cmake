# What `cmake --install` puts under the prefix for a host project: the shared library,
# the public headers, a pkg-config file and a CMake package (find_package(qelvano) gives
# the imported target qelvano::qelvano). Both files locate the prefix from where they are
# installed, so the tree may be moved or installed with --prefix.
include(CMakePackageConfigHelpers)

install(TARGETS qelvano EXPORT qelvano-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qelvano
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# pkg-config: the prefix relative to the .pc file's own directory.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QELVANO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(QELVANO_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(QELVANO_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(QELVANO_PC_PREFIX "\${pcfiledir}/${up}")
  set(QELVANO_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(QELVANO_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/qelvano.pc.in ${PROJECT_BINARY_DIR}/qelvano.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qelvano.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/qelvano)
install(EXPORT qelvano-targets NAMESPACE qelvano:: DESTINATION ${config_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qelvano-config.cmake.in
  ${PROJECT_BINARY_DIR}/qelvano-config.cmake INSTALL_DESTINATION ${config_dir})
# The soname carries the major version: any 1.x satisfies a request for 1.y, y <= x.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qelvano-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qelvano-config.cmake
              ${PROJECT_BINARY_DIR}/qelvano-config-version.cmake
  DESTINATION ${config_dir})

# The command-line tools: installed to bin, each finding the library installed beside
# it wherever the prefix is (an RPATH relative to the binary's own folder), and their man
# pages and bash completion (tools/CMakeLists.txt).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QELVANO_TOOL_RPATH "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH QELVANO_BIN_TO_LIB "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
  set(QELVANO_TOOL_RPATH "$ORIGIN/${QELVANO_BIN_TO_LIB}")
endif()

# qelvano_install_tool(TARGET): installs the tool with the RPATH above.
function(qelvano_install_tool target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${QELVANO_TOOL_RPATH}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
