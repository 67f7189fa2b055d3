// The program's arguments as the system hands them over.
#pragma once

#include <string>
#include <vector>

namespace reelknit {

/// The arguments after the program's name, in UTF-8. POSIX: `argv` as it is.
/// Windows: the wide command line (GetCommandLineW, CommandLineToArgvW),
/// because the narrow `argv` is in the ANSI code page and loses every name
/// outside it.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace reelknit
