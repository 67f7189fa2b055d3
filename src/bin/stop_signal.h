// How the user stops a join: the one place the command meets the system's
// signals (POSIX) or console control events (Windows). A stop request sets a
// flag that the join looks at between steps; the join then removes its
// partial file and returns, which leaving from the handler would not do.
#pragma once

#include <atomic>
#include <string>

namespace reelknit::cli {

/// Starts turning stop requests into `stop`: SIGINT, SIGTERM and SIGHUP
/// (a signal a shell told the program to ignore stays ignored), and SIGPIPE
/// ignored, so that a reader gone away is a failed write. On Windows: Ctrl+C
/// (code 2, status 130), Ctrl+Break (code 21, status 149), the console window
/// closed (code 1, status 129), and logging off or shutting down (code 15,
/// status 143). Called once, before anything else.
void listen_for_stop_requests(std::atomic<bool>& stop);

/// The stop request that came: its signal number (POSIX) or the code above
/// (Windows), whose exit status is 128 more; 0 while none came.
int stop_request();

/// The clean-up of a stopped join is done and the run ends now. Windows waits
/// for this before it lets a closing console window take the process.
void stop_cleanup_done();

/// "SIGINT", "Ctrl+C", ...: the name of a stop request, for its message.
std::string signal_name(int code);

}  // namespace reelknit::cli
