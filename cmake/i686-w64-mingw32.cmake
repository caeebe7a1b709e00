# Cross-compiles for 32-bit Windows with mingw-w64, the mail client's own architecture.
# FILVEX_MINGW_THREADS picks the compiler's thread model: win32 (the default) for the module,
# which must load into the client with nothing but system libraries beside it; posix for the
# test programs, whose GoogleTest wants the standard library's threads.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
if(NOT FILVEX_MINGW_THREADS)
  set(FILVEX_MINGW_THREADS win32)
endif()
set(FILVEX_MINGW_THREADS ${FILVEX_MINGW_THREADS} CACHE STRING "mingw-w64 thread model: win32 or posix")
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-${FILVEX_MINGW_THREADS})
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-${FILVEX_MINGW_THREADS})
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
