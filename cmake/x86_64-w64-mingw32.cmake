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

# The 64-bit loader itself rather than Debian's `wine` script, which warns on
# standard error about the missing 32-bit half. Arguments reach the program in
# UTF-16 decoded from the locale, so the locale is UTF-8; Wine's own messages are
# kept off the program's standard error. WINEPREFIX comes from the caller
# (.ci/run gives a throwaway one under build/).
find_program(REELKNIT_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_CACHE)
if(NOT REELKNIT_WINE64)
  set(REELKNIT_WINE64 wine64)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR env LC_ALL=C.UTF-8 WINEDEBUG=-all WINELOADER=${REELKNIT_WINE64} ${REELKNIT_WINE64})
