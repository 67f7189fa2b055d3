# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix);
# the programs and tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The posix-thread compilers: the win32-thread ones have no std::thread or std::mutex in GCC 12.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static runtime (libstdc++, libgcc, winpthread): the exe then runs alone,
# importing only the DLLs every Windows has.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# The programs and the tests run under Wine's 64-bit loader.
include(${CMAKE_CURRENT_LIST_DIR}/wine.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${REELKNIT_WINE_LAUNCHER})
