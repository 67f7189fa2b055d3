// Standard output and error, and the console window they may show in. Text is
// UTF-8 everywhere inside; each backend hands it to the system its own way.
#pragma once

#include <string_view>

#include "reelknit/error.h"

namespace reelknit {

enum class ConsoleStream { Out, Err };

/// Writes UTF-8 `text` to standard output or error. POSIX: through the C
/// library's buffer. Windows: as UTF-16 through WriteConsoleW where the
/// stream is a console, so that every script shows right, and as the UTF-8
/// bytes themselves to a pipe or file.
Status write_console(ConsoleStream stream, std::string_view text);
/// Sends on what the stream holds; the first failure of the stream since the
/// start, if any, is reported, because a buffer may drop its bytes when a
/// write fails.
Status flush_console(ConsoleStream stream);
/// True where the stream is a terminal or console window, which shows a
/// progress line that a new line must end.
bool is_terminal(ConsoleStream stream);

/// True where the program is alone on its console window: Explorer started
/// it, and the window closes as it exits. Never on POSIX.
bool alone_on_console();
/// Shows `prompt` and waits until Enter is pressed on the console.
void wait_for_enter(std::string_view prompt);

}  // namespace reelknit
