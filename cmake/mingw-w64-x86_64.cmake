# Cross-building for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix,
# binutils-mingw-w64-x86-64):
#   cmake --preset dll && cmake --build build-dll
# builds vukmod.dll and the C host that checks it (tools/dll_test.sh runs it under Wine).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(vuk_mingw x86_64-w64-mingw32)
# The posix variants: the threading model of Debian's default C++ runtime for mingw-w64.
set(CMAKE_C_COMPILER ${vuk_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${vuk_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${vuk_mingw}-windres)

# Headers and libraries come from the mingw-w64 tree only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${vuk_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
