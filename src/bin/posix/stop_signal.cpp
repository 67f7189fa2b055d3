// Stop requests on a POSIX system: signals.
#include <signal.h>

#include <string>

#include "bin/stop_signal.h"

namespace reelknit::cli {
namespace {

std::atomic<bool>* g_stop = nullptr;
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only set a lock-free flag");
/// The signal that stopped the run, or 0.
volatile sig_atomic_t g_signal = 0;

extern "C" void on_stop_signal(int signal_number) {
  g_signal = signal_number;
  if (g_stop != nullptr) g_stop->store(true);
}

}  // namespace

void listen_for_stop_requests(std::atomic<bool>& stop) {
  g_stop = &stop;
  // A reader that went away is a failed write, reported like any other, not a silent death.
  ::signal(SIGPIPE, SIG_IGN);
  // A signal a shell (nohup, a background job) told the program to ignore stays ignored.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Writes to standard output carry on after the handler; the join sees the flag.
    action.sa_flags = SA_RESTART;
    ::sigaction(signal_number, &action, nullptr);
  }
}

int stop_request() { return g_signal; }

void stop_cleanup_done() {}

std::string signal_name(int code) {
  switch (code) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(code);
  }
}

}  // namespace reelknit::cli
