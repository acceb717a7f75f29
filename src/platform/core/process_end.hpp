#pragma once
// The end of a process whose calls could not finish in time: it ends at
// once, without running the destructors and exit handlers that would tear a
// library down under a call still running in it.
namespace vontrel::platform {

// Flushes the standard streams and ends the process with `status`, running
// no destructor, exit handler or library teardown.
[[noreturn]] void end_process_now(int status);

}  // namespace vontrel::platform
