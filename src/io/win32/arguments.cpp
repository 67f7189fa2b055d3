// Arguments on Windows: the wide command line, carried on as UTF-8. The narrow
// argv holds the ANSI code page's idea of each name, which loses what lies
// outside it ("GX01été日本.MP4" came in as "GX01?t??.MP4").
#include "io/arguments.h"
#include "io/win32/win32_api.h"

#include <shellapi.h>

namespace reelknit {

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide_arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide_arguments == nullptr) {
    if (argc < 1) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
  }
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(win32::narrow(wide_arguments[i]));
  ::LocalFree(wide_arguments);
  return arguments;
}

}  // namespace reelknit
