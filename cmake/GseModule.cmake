# SPDX-License-Identifier: BSD-3-Clause
# Helpers shared by the folder CMakeLists.
include(GNUInstallDirs)
set_property(GLOBAL PROPERTY GSE_OBJECT_LIBS "")

set(GSE_QT_LIBS Qt6::Core Qt6::Network Qt6::Core5Compat fmt::fmt Boost::headers)

# gse_folder_library(<name>): one object library from every source of the folder.
function(gse_folder_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER srcs EXCLUDE REGEX "/main_[^/]*\\.cpp$")
  set(cpps ${srcs})
  list(FILTER cpps INCLUDE REGEX "\\.cpp$")
  if(NOT cpps)
    return()
  endif()
  add_library(${name} OBJECT ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${GSE_QT_LIBS} ${ARGN})
  target_compile_definitions(${name} PRIVATE QT_STATICPLUGIN GSE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set_property(GLOBAL APPEND PROPERTY GSE_OBJECT_LIBS ${name})
endfunction()

# The one shared library made of every folder's objects.
function(gse_finish_library)
  get_property(libs GLOBAL PROPERTY GSE_OBJECT_LIBS)
  set(objs "")
  foreach(l ${libs})
    list(APPEND objs $<TARGET_OBJECTS:${l}>)
  endforeach()
  add_library(praxa SHARED ${objs})
  # Installed, the headers keep their folders under include/praxa.
  target_include_directories(praxa PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                          $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/praxa>)
  # No public header includes {fmt} or Boost: users of the installed package need Qt only.
  target_link_libraries(praxa PUBLIC Qt6::Core Qt6::Network Qt6::Core5Compat
                              PRIVATE fmt::fmt Boost::headers ${CMAKE_DL_LIBS})
  # The soname carries major.minor: before 1.0 a minor release may change the ABI.
  set_target_properties(praxa PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
endfunction()
