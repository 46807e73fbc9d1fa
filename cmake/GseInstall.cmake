# SPDX-License-Identifier: BSD-3-Clause
# `cmake --install`: the library with its headers, its CMake package and
# pkg-config file, the plugin folder it looks in, the logging server; the
# Python module and the command are installed by python/CMakeLists.txt.
# `cpack -G DEB` packs the same files.
include(CMakePackageConfigHelpers)

# Programs find the library by a path relative to themselves, so any prefix works.
file(RELATIVE_PATH bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(loggerserver PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")

install(TARGETS praxa EXPORT PraxaTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development)
install(TARGETS loggerserver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library)
foreach(folder tools conversion gselib plugins koralib tolvalib ccsdslib)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/praxa
          COMPONENT development FILES_MATCHING PATTERN "*.h")
endforeach()
# The dynamic plugins' folder (PluginManager::fallbackPluginFolder finds it
# beside the library); the built-in plugins are inside the library.
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_LIBDIR}/praxa/plugins COMPONENT library)

set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Praxa)
install(EXPORT PraxaTargets NAMESPACE Praxa:: DESTINATION ${cmake_dir} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PraxaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/PraxaConfig.cmake INSTALL_DESTINATION ${cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/PraxaConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/PraxaConfig.cmake ${PROJECT_BINARY_DIR}/PraxaConfigVersion.cmake
        DESTINATION ${cmake_dir} COMPONENT development)

# pkg-config: its prefix found from the file's own place, for any install prefix.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH PRAXA_PC_TO_PREFIX /${pc_dir} /)
configure_file(${PROJECT_SOURCE_DIR}/cmake/praxa.pc.in ${PROJECT_BINARY_DIR}/praxa.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/praxa.pc DESTINATION ${pc_dir} COMPONENT development)

# The Debian package of all of the above. Its library dependencies are read
# from the binaries (dpkg-shlibdeps); the module's Python and numpy and the
# headers' Qt are named.
set(CPACK_PACKAGE_NAME praxa)
set(CPACK_PACKAGE_VENDOR "praxa")
set(CPACK_PACKAGE_CONTACT "praxa developers <praxa@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "telemetry access for ground-support equipment (C++ library, Python module, praxa command)")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without the debugging information of a RelWithDebInfo build (200 MB).
set(CPACK_STRIP_FILES ON)
# The module is built for one minor version of Python.
math(EXPR next_minor "${GSE_PYTHON_MINOR} + 1")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3 (>= 3.${GSE_PYTHON_MINOR}), python3 (<< 3.${next_minor}), python3-numpy")
# Programs that build against the package need Qt's headers; scripts need none.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-pandas, python3-matplotlib, qt6-base-dev, qt6-5compat-dev")
include(CPack)
