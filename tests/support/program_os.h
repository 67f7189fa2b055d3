// The system the program under test runs on. The end-to-end cases drive the
// Windows reelknit.exe (under Wine) with the same table as the Linux program;
// where a message quotes the system's own words, the case gives both.
#pragma once

#include <string>

namespace reelknit::testing {

inline constexpr bool PROGRAM_ON_WINDOWS = REELKNIT_PROGRAM_ON_WINDOWS != 0;

/// `posix` from the Linux program, `windows` from reelknit.exe.
inline std::string system_words(const std::string& posix, const std::string& windows) {
  return PROGRAM_ON_WINDOWS ? windows : posix;
}

}  // namespace reelknit::testing
