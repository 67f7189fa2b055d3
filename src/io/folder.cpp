/*
 * Builds paths by joining a folder and a name with this system's separator, and takes paths apart
 * into their last name and the folder holding it.
 */
#include "io/folder.h"

namespace reelknit {

std::string join_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && !is_path_separator(path.back())) path += preferred_path_separator();
  path += name;
  return path;
}

std::string_view file_name_of(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i)
    if (is_path_separator(path[i - 1])) return path.substr(i);
  return path;
}

std::string folder_holding(std::string_view path) {
  // Cuts off the file name, then trailing separators, keeping a lone first one: "/a.mp4" gives
  // "/", "clips//a.mp4" gives "clips".
  std::string folder(path.substr(0, path.size() - file_name_of(path).size()));
  while (folder.size() > 1 && is_path_separator(folder.back())) folder.pop_back();
  return folder;
}

}  // namespace reelknit
