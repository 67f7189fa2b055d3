// The forms of a Windows path that the wide Win32 calls take. Plain string
// code, so that it is tested on every system; the Win32 backend uses it.
#pragma once

#include <string>
#include <string_view>

namespace reelknit {

/// Past this many bytes a path is given to Win32 in its long form: a folder's
/// path must leave room for an 8.3 name under MAX_PATH (260). UTF-8 takes at
/// least as many bytes as UTF-16 takes units, so no path that needs the long
/// form is missed.
inline constexpr std::size_t LONG_PATH_FROM = 248;

/// True for a path in a form that Win32 takes as it is and must not be
/// changed: "\\?\..." (no more parsing) and "\\.\..." (a device).
bool is_verbatim_windows_path(std::string_view path);

/// The long form of a full path, as GetFullPathNameW gives it (separators
/// made '\', "." and ".." gone): "C:\a" becomes "\\?\C:\a", and the UNC
/// path "\\server\share\a" becomes "\\?\UNC\server\share\a". A verbatim
/// path, or one that is not full, stays as it is.
std::string long_windows_path(std::string_view full_path);

}  // namespace reelknit
