# Installs a library of the project for other projects to use: <target>::<target> as a
# CMake package of the project's version (any later one of the same major version will do),
# its headers in include/<target>/, and <target>.pc for pkg-config, whose prefix is found
# from the file's own place, so that the whole can be installed under any prefix and moved.
#
#   wspr_install_library(<target> DESCRIPTION <text> HEADERS <header>...
#                        [DEPENDENCIES <library>...])
#
# DEPENDENCIES are libraries of the project that the target links: its package finds theirs,
# and its .pc requires them.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

function(wspr_install_library target)
  cmake_parse_arguments(PARSE_ARGV 1 library "" "DESCRIPTION" "HEADERS;DEPENDENCIES")
  set(WSPR_PACKAGE ${target})
  set(WSPR_PACKAGE_DESCRIPTION "${library_DESCRIPTION}")
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${target})
  set(templates ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(WSPR_PACKAGE_DEPENDENCIES "")
  if(library_DEPENDENCIES)
    string(APPEND WSPR_PACKAGE_DEPENDENCIES "include(CMakeFindDependencyMacro)\n")
  endif()
  foreach(dependency IN LISTS library_DEPENDENCIES)
    string(APPEND WSPR_PACKAGE_DEPENDENCIES "find_dependency(${dependency} ${PROJECT_VERSION} CONFIG)\n")
  endforeach()
  list(JOIN library_DEPENDENCIES " " WSPR_PC_REQUIRES)
  if(library_DEPENDENCIES)
    set(WSPR_PC_REQUIRES "Requires: ${WSPR_PC_REQUIRES}")
  endif()

  install(TARGETS ${target} EXPORT ${target}Targets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${library_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${target})
  install(EXPORT ${target}Targets NAMESPACE ${target}:: DESTINATION ${cmake_dir})
  configure_package_config_file(${templates}/packageConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake
    INSTALL_DESTINATION ${cmake_dir}
  )
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion
  )
  install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
    DESTINATION ${cmake_dir}
  )

  set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH WSPR_PC_TO_PREFIX /prefix/${pc_dir} /prefix)
  string(REGEX REPLACE "/$" "" WSPR_PC_TO_PREFIX "${WSPR_PC_TO_PREFIX}")
  configure_file(${templates}/package.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc DESTINATION ${pc_dir})
endfunction()
