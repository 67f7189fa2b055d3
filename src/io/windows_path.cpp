/*
 * Recognises Win32's verbatim path prefixes and rewrites a full drive or UNC path into its long
 * form, using only byte tests on the string, in which '/' and '\' both count as separators.
 */
#include "io/windows_path.h"

namespace reelknit {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool is_verbatim_windows_path(std::string_view path) {
  return path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) && (path[2] == '?' || path[2] == '.') &&
         is_separator(path[3]);
}

std::string long_windows_path(std::string_view full_path) {
  if (is_verbatim_windows_path(full_path)) return std::string(full_path);
  if (full_path.size() >= 3 && is_drive_letter(full_path[0]) && full_path[1] == ':' && is_separator(full_path[2]))
    return "\\\\?\\" + std::string(full_path);
  // A pair of separators before a name marks a UNC path. The pair is dropped under the "\\?\UNC\"
  // prefix, so nothing ends up doubled.
  if (full_path.size() >= 3 && is_separator(full_path[0]) && is_separator(full_path[1]) && !is_separator(full_path[2]))
    return "\\\\?\\UNC\\" + std::string(full_path.substr(2));
  return std::string(full_path);
}

}  // namespace reelknit
