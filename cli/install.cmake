# cmake --install: the tool, the host library with the module beside it (where the host looks for
# it), the public headers, the man page, a pkg-config file and a CMake package config. Every
# installed file finds the others by relative paths, so the tree can be moved as a whole.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The tool finds the host library relative to itself.
file(RELATIVE_PATH vuk_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(vukconv_installed PROPERTIES INSTALL_RPATH "$ORIGIN/${vuk_bin_to_lib}")

# A tree where only some targets were built (tools/vukconv builds the tool and its installed
# copy; `--target vukhost` the library alone) lacks files that are installed: say which, and how
# to build them, before anything is installed.
install(CODE "
  set(vuk_not_built \"\")
  foreach(vuk_file \"$<TARGET_FILE:vukconv_installed>\" \"$<TARGET_FILE:vukhost>\" \"$<TARGET_FILE:vukmod>\")
    if(NOT EXISTS \"\${vuk_file}\")
      list(APPEND vuk_not_built \"\${vuk_file}\")
    endif()
  endforeach()
  if(vuk_not_built)
    list(JOIN vuk_not_built \", \" vuk_not_built)
    message(FATAL_ERROR \"cmake --install: not built yet: \${vuk_not_built}; build them first with \"
      \"cmake --build ${CMAKE_BINARY_DIR} --target vukconv_installed (or build everything)\")
  endif()
")
install(TARGETS vukconv_installed RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vukhost vukmod LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
set(vuk_include_dir ${CMAKE_INSTALL_INCLUDEDIR}/vukconv)
# vukhost.hpp includes "host/vukhost.h": the headers keep their directories below include/vukconv.
install(FILES ${PROJECT_SOURCE_DIR}/frame/conv_desc.h DESTINATION ${vuk_include_dir}/frame)
install(FILES ${PROJECT_SOURCE_DIR}/host/vukhost.h ${PROJECT_SOURCE_DIR}/host/vukhost.hpp
  DESTINATION ${vuk_include_dir}/host)
install(FILES ${PROJECT_SOURCE_DIR}/docs/vukconv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(VUK_HOST_FILE_NAME ${CMAKE_SHARED_LIBRARY_PREFIX}vukhost${CMAKE_SHARED_LIBRARY_SUFFIX})
set(VUK_MODULE_FILE_NAME ${CMAKE_SHARED_LIBRARY_PREFIX}vukmod${CMAKE_SHARED_LIBRARY_SUFFIX})

# pkg-config: the prefix is found from the .pc file's own place.
set(vuk_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH vuk_pc_to_prefix /${vuk_pc_dir} /)
string(REGEX REPLACE "/$" "" vuk_pc_to_prefix "${vuk_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/vukconv.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vukconv.pc
  @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vukconv.pc DESTINATION ${vuk_pc_dir})

# CMake: find_package(vukconv) gives the imported target vukconv::vukhost.
set(vuk_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vukconv)
set(VUK_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(VUK_INSTALL_INCLUDEDIR ${vuk_include_dir})
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/vukconvConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vukconvConfig.cmake
  INSTALL_DESTINATION ${vuk_cmake_dir}
  PATH_VARS VUK_INSTALL_LIBDIR VUK_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vukconvConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vukconvConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/vukconvConfigVersion.cmake DESTINATION ${vuk_cmake_dir})
