# REELKNIT_WINE_LAUNCHER: the words that run a 64-bit Windows program here.
# The 64-bit loader itself rather than Debian's `wine` script, which warns on
# standard error about the missing 32-bit half. Wine decodes the arguments from
# the locale, so the locale is UTF-8, and its own messages are kept off the
# program's standard error. WINEPREFIX comes from the caller (.ci/run makes a
# throwaway one under build/).
find_program(REELKNIT_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_CACHE)
if(NOT REELKNIT_WINE64)
  set(REELKNIT_WINE64 wine64)
endif()
set(REELKNIT_WINE_LAUNCHER env LC_ALL=C.UTF-8 WINEDEBUG=-all WINELOADER=${REELKNIT_WINE64} ${REELKNIT_WINE64})
