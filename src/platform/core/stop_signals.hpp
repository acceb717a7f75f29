#pragma once
// The signals that stop the program (SIGTERM, SIGINT, SIGHUP) stay the
// program's. A library may put its own handlers in for them when it is
// loaded or first used (the accounting client does, and on the signal
// shuts every connection down on a thread of its own while calls still run
// on them), so the program's stop would cut the calls in flight and race
// the library's own teardown. A guard around such a library's calls puts
// back what was in force before it. Until such a library has put its own
// in (once for the process), guards run one after another.
//
// And the end of a process whose calls could not finish in time: it ends
// at once, without running the destructors and exit handlers that would
// tear a library down under a call still running in it.
#include <memory>

namespace vontrel::platform {

class StopSignalsKept {
 public:
  // Notes the handlers in force now.
  StopSignalsKept();
  // Puts back each that changed since.
  ~StopSignalsKept();
  StopSignalsKept(const StopSignalsKept&) = delete;
  StopSignalsKept& operator=(const StopSignalsKept&) = delete;

 private:
  struct Noted;
  std::unique_ptr<Noted> noted_;
};

// Flushes the standard streams and ends the process with `status`, running
// no destructor, exit handler or library teardown.
[[noreturn]] void end_process_now(int status);

}  // namespace vontrel::platform
