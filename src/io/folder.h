// What a folder holds, and how paths are taken apart and put together. The
// card commands read folders through this and nothing else, so that the
// operating system's idea of a folder and of a path separator lives here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "io/file.h"
#include "reelknit/error.h"

namespace reelknit {

/// One entry of a folder: its name as on disk (UTF-8) and what it is,
/// symbolic links followed; a link that leads nowhere is `FileType::Other`.
struct FolderEntry {
  std::string name;
  FileType type = FileType::Other;
};

/// The entries of `folder` ("" is the working folder), without "." and "..",
/// in the order the system lists them. Errors name `folder`.
Result<std::vector<FolderEntry>> list_folder(const std::string& folder);

/// True for a character that ends a folder's name in a path on this system.
bool is_path_separator(char c);

/// The separator this system writes between names: '/', or '\\' on Windows,
/// so that a path the program puts together reads as the system's own.
char preferred_path_separator();

/// `name` inside `folder`; `name` alone when `folder` is empty.
std::string join_path(std::string_view folder, std::string_view name);

/// The last component of `path` ("clips/GX010001.MP4" gives "GX010001.MP4");
/// empty where `path` ends in a separator.
std::string_view file_name_of(std::string_view path);

/// The folder part of `path`, as a folder to list: "" for a bare name, "/" for
/// a file at the root.
std::string folder_holding(std::string_view path);

}  // namespace reelknit
