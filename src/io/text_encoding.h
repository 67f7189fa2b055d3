// UTF-8, the text of every name inside the program, and UTF-16, the text of
// the wide Win32 calls. Plain code, so that it is tested on every system.
#pragma once

#include <string>
#include <string_view>

namespace reelknit {

/// `text` in UTF-16. A byte that starts no valid UTF-8 sequence (a stray
/// continuation byte, a cut-off sequence, an overlong form, a surrogate)
/// becomes U+FFFD, one for each such byte.
std::u16string utf16_from_utf8(std::string_view text);

/// `text` in UTF-8. A surrogate without its partner becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view text);

}  // namespace reelknit
