// Stop requests on Windows: console control events (SetConsoleCtrlHandler).
// The handler runs on a thread of its own. Ctrl+C and Ctrl+Break only set the
// flag; a console window being closed, a log-off and a shutdown end the
// process as soon as the handler returns, so the handler waits there until
// the join has removed its partial file (the system waits about 5 seconds).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "bin/stop_signal.h"

namespace reelknit::cli {
namespace {

// The codes follow the C runtime's signal numbers (SIGINT, SIGBREAK, SIGTERM),
// and a closed window is told like a closed terminal (SIGHUP), so that the
// exit statuses read as they do on POSIX.
constexpr int CTRL_C_CODE = 2;
constexpr int CTRL_BREAK_CODE = 21;
constexpr int CLOSED_WINDOW_CODE = 1;
constexpr int LOG_OFF_CODE = 15;
/// Less than the time the system gives a closing window before it ends the process.
constexpr DWORD CLEAN_UP_WAIT_MS = 4500;

std::atomic<bool>* g_stop = nullptr;
std::atomic<int> g_request{0};
HANDLE g_cleaned_up = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  int code = 0;
  switch (event) {
    case CTRL_C_EVENT: code = CTRL_C_CODE; break;
    case CTRL_BREAK_EVENT: code = CTRL_BREAK_CODE; break;
    case CTRL_CLOSE_EVENT: code = CLOSED_WINDOW_CODE; break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: code = LOG_OFF_CODE; break;
    default: return FALSE;
  }
  int none = 0;
  g_request.compare_exchange_strong(none, code);
  if (g_stop != nullptr) g_stop->store(true);
  if (code == CTRL_C_CODE || code == CTRL_BREAK_CODE) return TRUE;
  if (g_cleaned_up != nullptr) ::WaitForSingleObject(g_cleaned_up, CLEAN_UP_WAIT_MS);
  return TRUE;
}

}  // namespace

void listen_for_stop_requests(std::atomic<bool>& stop) {
  g_stop = &stop;
  g_cleaned_up = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

int stop_request() { return g_request.load(); }

void stop_cleanup_done() {
  if (g_cleaned_up != nullptr) ::SetEvent(g_cleaned_up);
}

std::string signal_name(int code) {
  switch (code) {
    case CTRL_C_CODE: return "Ctrl+C";
    case CTRL_BREAK_CODE: return "Ctrl+Break";
    case CLOSED_WINDOW_CODE: return "closing the console window";
    case LOG_OFF_CODE: return "logging off or shutting down";
    default: return "console event " + std::to_string(code);
  }
}

}  // namespace reelknit::cli
