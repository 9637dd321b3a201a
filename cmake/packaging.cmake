# cpack -G DEB: vukconv_<version>_<arch>.deb, with everything that cmake --install installs,
# under /usr: the tool, the host library with its SONAME link and the converter module beside
# it, the headers, the pkg-config file, the CMake package, the man page, and the Python package
# in /usr/lib/python3/dist-packages. Its version is the project's.
set(CPACK_PACKAGE_NAME vukconv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The vukconv developers")
set(CPACK_PACKAGE_CONTACT "The vukconv developers <noreply@vukconv.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Japanese text between Shift-JIS, CP932, EUC-JP, EUC-JP-MS and UTF-8")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "The vukconv tool converts files as iconv does, between SHIFT_JIS, CP932, EUC-JP and\n\
EUC-JP-MS exactly as glibc reads them, three code sets of its own and UTF-8, with\n\
substitution policies, user conversion tables, a report of every character that did not\n\
convert, and a guess of the code set. The package also holds the host library\n\
libvukhost with its converter module, headers, pkg-config file and CMake package, and the\n\
Python package vukconv with codecs for every code set.")
# Installed under /usr as cmake --install would, with DESTDIR: the Python package's place is
# chosen by the prefix.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The Python package byte-compiled when installed, and its byte code removed before it is
# removed; ld.so's cache told of the library by dpkg's trigger, as debhelper does it. No postrm:
# with none, and no conffiles, removing the package leaves nothing behind, not even dpkg's record
# of a package removed but not purged. (CPack adds an ldconfig postrm whenever it looks at the
# shared objects itself, for SHLIBDEPS or GENERATE_SHLIBS, so both are done here instead: the
# shlibs file, which tells packages built against the library which package holds it, and the
# dependencies that dpkg-shlibdeps finds, in cpack_project_config.cmake.)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/shlibs.in ${CMAKE_BINARY_DIR}/debian/shlibs @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
  ${CMAKE_CURRENT_LIST_DIR}/debian/prerm ${CMAKE_CURRENT_LIST_DIR}/debian/triggers
  ${CMAKE_BINARY_DIR}/debian/shlibs)
# Python for the Python package, and what the binaries link (libc6, libstdc++6, libgcc-s1).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3 (>= 3.9)")
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/debian/binaries.cmake CONTENT
  "set(vuk_deb_binaries \"$<TARGET_FILE:vukconv_installed>;$<TARGET_FILE:vukhost>;$<TARGET_FILE:vukmod>\")\n")
set(VUK_DEB_BINARIES_FILE ${CMAKE_BINARY_DIR}/debian/binaries.cmake)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/cpack_project_config.cmake.in
  ${CMAKE_BINARY_DIR}/debian/cpack_project_config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/debian/cpack_project_config.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The binaries stripped of their debugging sections, as Debian ships them.
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
