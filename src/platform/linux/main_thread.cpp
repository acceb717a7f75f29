#include "platform/linux/main_thread.hpp"

#include <glib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vontrel::platform::gtk {

namespace {

std::thread::id main_thread_id = std::this_thread::get_id();

struct Waiter {
  const std::function<void()>* fn;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
};

gboolean run_waiter(gpointer data) {
  auto* waiter = static_cast<Waiter*>(data);
  (*waiter->fn)();
  // Notified under the lock: the waiter lives on the caller's stack, and the
  // caller may return (and end it) as soon as it sees done.
  std::lock_guard lock(waiter->mutex);
  waiter->done = true;
  waiter->done_cv.notify_one();
  return G_SOURCE_REMOVE;
}

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  delete fn;
  return G_SOURCE_REMOVE;
}

}  // namespace

void set_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void run_on_main(const std::function<void()>& fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  Waiter waiter;
  waiter.fn = &fn;
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_waiter, &waiter, nullptr);
  std::unique_lock lock(waiter.mutex);
  waiter.done_cv.wait(lock, [&] { return waiter.done; });
}

void post_to_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new std::function<void()>(std::move(fn)), nullptr);
}

}  // namespace vontrel::platform::gtk
