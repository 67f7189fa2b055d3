// The plain pieces under the Win32 backend, tested on every system: UTF-8 and
// UTF-16, the long form of a Windows path, the kinds of Win32 codes, and the
// splitting of paths where '\' is a separator too.
#include <gtest/gtest.h>

#include <string>

#include "io/folder.h"
#include "io/output_file.h"
#include "io/text_encoding.h"
#include "io/win32_error_kind.h"
#include "io/windows_path.h"

namespace reelknit {
namespace {

TEST(TextEncoding, NamesInAnyScriptRoundTrip) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"GX010001.MP4", u"GX010001.MP4"},
      {"card \xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", u"card \u00E9t\u00E9 \u65E5\u672C"},
      {"\xF0\x9F\x8E\xA5 clip", u"\U0001F3A5 clip"},  // outside the BMP: a surrogate pair
      {"\xEF\xBF\xBF", u"\uFFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(utf8_from_utf16(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(TextEncoding, BrokenTextBecomesReplacementCharacters) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"a\x80z", u"a\uFFFDz"},                      // a stray continuation byte
      {"a\xC3", u"a\uFFFD"},                        // cut off at the end
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                // an overlong '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},      // a surrogate written as UTF-8
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16);
  EXPECT_EQ(utf8_from_utf16(std::u16string(1, u'\xD800') + u"x"), "\xEF\xBF\xBDx");  // a lone high surrogate
  EXPECT_EQ(utf8_from_utf16(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");           // a lone low surrogate
}

TEST(WindowsPath, FullPathsTakeTheirLongForm) {
  const struct {
    const char* full;
    const char* long_form;
  } cases[] = {
      {"C:\\clips\\GX010001.MP4", "\\\\?\\C:\\clips\\GX010001.MP4"},
      {"d:/clips", "\\\\?\\d:/clips"},
      {"\\\\server\\share\\clips", "\\\\?\\UNC\\server\\share\\clips"},
      {"\\\\?\\C:\\already", "\\\\?\\C:\\already"},
      {"\\\\.\\NUL", "\\\\.\\NUL"},
      {"clips\\relative", "clips\\relative"},  // not full: left to the caller
  };
  for (const auto& c : cases) EXPECT_EQ(long_windows_path(c.full), c.long_form) << c.full;
  EXPECT_TRUE(is_verbatim_windows_path("\\\\?\\C:\\a"));
  EXPECT_TRUE(is_verbatim_windows_path("//./COM1"));
  EXPECT_FALSE(is_verbatim_windows_path("\\\\server\\share"));
}

TEST(Win32ErrorKind, CodesHaveTheKindsOfTheirErrnoCousins) {
  const struct {
    std::uint32_t code;
    ErrorKind kind;
  } cases[] = {
      {win32_code::FILE_NOT_FOUND, ErrorKind::NotFound},
      {win32_code::PATH_NOT_FOUND, ErrorKind::NotFound},
      {win32_code::ACCESS_DENIED, ErrorKind::PermissionDenied},
      {win32_code::SHARING_VIOLATION, ErrorKind::PermissionDenied},
      {win32_code::FILE_EXISTS, ErrorKind::AlreadyExists},
      {win32_code::ALREADY_EXISTS, ErrorKind::AlreadyExists},
      {win32_code::DISK_FULL, ErrorKind::StorageFull},
      {win32_code::HANDLE_DISK_FULL, ErrorKind::StorageFull},
      {win32_code::DISK_QUOTA_EXCEEDED, ErrorKind::StorageFull},
      {win32_code::INVALID_PARAMETER, ErrorKind::InvalidInput},
      {win32_code::FILENAME_EXCED_RANGE, ErrorKind::InvalidInput},
      {win32_code::NOT_SUPPORTED, ErrorKind::Unsupported},
      {win32_code::OPERATION_ABORTED, ErrorKind::Interrupted},
      {9999, ErrorKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_of_win32_error(c.code), c.kind) << c.code;
}

TEST(SystemError, OnPathKeepsTheCodeAndTheSystemsText) {
  const Error error = Error::from_system(ErrorKind::NotFound, 2, "The system cannot find the file specified", "a.mp4");
  EXPECT_EQ(error.message(), "a.mp4: The system cannot find the file specified");
  const Error bare = error.on_path("");
  EXPECT_EQ(bare.message(), "The system cannot find the file specified");
  EXPECT_EQ(bare.os_error(), 2);
  EXPECT_EQ(bare.kind(), ErrorKind::NotFound);
  EXPECT_EQ(error.on_path("b.mp4").message(), "b.mp4: The system cannot find the file specified");
  const Error own(ErrorKind::InvalidData, "not an MP4");
  EXPECT_EQ(own.on_path("x").message(), "not an MP4");  // no system text to tell of another path
}

// Where '\' separates names (Windows), "sub\trip.mp4" lies in the folder sub;
// elsewhere it is one name with a backslash in it.
TEST(PathSplitting, BackslashSplitsWhereTheSystemSaysSo) {
  const bool backslash = is_path_separator('\\');
  const struct {
    const char* path;
    const char* folder;
    const char* partial;
    const char* name;
  } windows[] = {
      {"sub\\trip.mp4", "sub", "sub\\.trip.mp4.reelknit-partial", "trip.mp4"},
      {"C:\\trip.mp4", "C:\\", "C:\\.trip.mp4.reelknit-partial", "trip.mp4"},
      {"\\\\server\\share\\trip.mp4", "\\\\server\\share", "\\\\server\\share\\.trip.mp4.reelknit-partial", "trip.mp4"},
      {"a/b\\trip.mp4", "a/b", "a/b\\.trip.mp4.reelknit-partial", "trip.mp4"},
  }, posix[] = {
      {"sub\\trip.mp4", ".", ".sub\\trip.mp4.reelknit-partial", "sub\\trip.mp4"},
      {"C:\\trip.mp4", ".", ".C:\\trip.mp4.reelknit-partial", "C:\\trip.mp4"},
      {"\\\\server\\share\\trip.mp4", ".", ".\\\\server\\share\\trip.mp4.reelknit-partial", "\\\\server\\share\\trip.mp4"},
      {"a/b\\trip.mp4", "a", "a/.b\\trip.mp4.reelknit-partial", "b\\trip.mp4"},
  };
  for (const auto& c : backslash ? windows : posix) {
    EXPECT_EQ(folder_of(c.path), c.folder) << c.path;
    EXPECT_EQ(partial_path_of(c.path), c.partial) << c.path;
    EXPECT_EQ(file_name_of(c.path), c.name) << c.path;
  }
  // '/' separates on every system.
  EXPECT_EQ(folder_of("/trip.mp4"), "/");
  EXPECT_EQ(partial_path_of("clips/trip.mp4"), "clips/.trip.mp4.reelknit-partial");
}

}  // namespace
}  // namespace reelknit
