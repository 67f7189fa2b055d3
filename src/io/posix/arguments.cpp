// Arguments on a POSIX system: the bytes of argv, which are the file names' own.
#include "io/arguments.h"

namespace reelknit {

std::vector<std::string> program_arguments(int argc, char** argv) {
  if (argc < 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace reelknit
