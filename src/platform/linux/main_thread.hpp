#pragma once
// Hands work to the thread that runs the GTK main loop.
#include <functional>

namespace vontrel::platform::gtk {

// Records the calling thread as the one that runs the main loop.
void set_main_thread();
bool on_main_thread();
// Runs fn on the main loop's thread and waits for it; runs it at once when
// called on that thread. Must not be called while the main thread waits for
// the caller.
void run_on_main(const std::function<void()>& fn);
// Queues fn for the main loop's thread and returns at once.
void post_to_main(std::function<void()> fn);

}  // namespace vontrel::platform::gtk
