#include "io/folder.h"

namespace reelknit {

std::string join_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && !is_path_separator(path.back())) path += '/';
  path += name;
  return path;
}

std::string_view file_name_of(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i)
    if (is_path_separator(path[i - 1])) return path.substr(i);
  return path;
}

}  // namespace reelknit
