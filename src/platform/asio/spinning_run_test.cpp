// The spinning run on a real loop, run on a thread of its own: work posted
// from elsewhere and arrivals on a loopback socket are taken both while it
// spins and while it sleeps; it goes to sleep once the window has passed
// and never within it; a stop or the end of its work ends it from either
// state. Waits are on conditions; their limits only keep a fault from
// hanging the test run.
#include "platform/asio/spinning_run.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

namespace vontrel::platform {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto never = std::chrono::hours(1);
constexpr auto fault_limit = std::chrono::seconds(30);

// What the loop's thread has done, read by the test's thread.
class Seen {
 public:
  void add_sleep() {
    change([this] { ++sleeps_; });
  }
  void add_handler() {
    change([this] {
      ++handlers_;
      sleeps_at_last_handler_ = sleeps_;
    });
  }
  int sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  // Waits until at least `sleeps` sleeps and `handlers` handlers are seen.
  bool reach(int sleeps, int handlers) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, fault_limit, [&] { return sleeps_ >= sleeps && handlers_ >= handlers; });
  }
  // Waits until the loop has gone to sleep after the last handler it ran.
  bool asleep_after_last_handler() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, fault_limit, [&] { return sleeps_ > sleeps_at_last_handler_; });
  }

 private:
  template <typename Change>
  void change(Change step) {
    {
      std::lock_guard lock(mutex_);
      step();
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  int sleeps_ = 0;
  int handlers_ = 0;
  int sleeps_at_last_handler_ = 0;
};

// A loop kept alive by a work guard and run spinning on its own thread.
struct RunningLoop {
  asio::io_context loop{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> kept{asio::make_work_guard(loop)};
  Seen seen;
  std::thread thread;

  explicit RunningLoop(std::chrono::nanoseconds spin)
      : thread([this, spin] { run_spinning(loop, spin, [this] { seen.add_sleep(); }); }) {}
  ~RunningLoop() {
    loop.stop();
    if (thread.joinable()) thread.join();
  }
  void post_counted() {
    asio::post(loop, [this] { seen.add_handler(); });
  }
  // Waits for the thread to end, as far as the fault limit.
  bool ended() {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watcher([&] {
      thread.join();
      std::lock_guard lock(m);
      done = true;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    const bool in_time = cv.wait_for(lock, fault_limit, [&] { return done; });
    lock.unlock();
    if (!in_time) loop.stop();
    watcher.join();
    return in_time;
  }
};

TEST(SpinningRun, WithinTheWindowWorkIsTakenWithoutSleeping) {
  RunningLoop running(never);
  for (int n = 1; n <= 3; ++n) {
    running.post_counted();
    ASSERT_TRUE(running.seen.reach(0, n));
  }
  // A handler that posts another: the second runs too.
  asio::post(running.loop, [&] { asio::post(running.loop, [&] { running.seen.add_handler(); }); });
  ASSERT_TRUE(running.seen.reach(0, 4));
  EXPECT_EQ(running.seen.sleeps(), 0);
}

TEST(SpinningRun, AfterTheWindowItSleepsAndWorkStillWakesIt) {
  RunningLoop running(1ms);
  ASSERT_TRUE(running.seen.reach(1, 0));
  running.post_counted();
  ASSERT_TRUE(running.seen.reach(1, 1));
  // Woken, it spins again and, with nothing more, goes back to sleep.
  ASSERT_TRUE(running.seen.reach(2, 1));
  running.post_counted();
  ASSERT_TRUE(running.seen.reach(2, 2));
}

TEST(SpinningRun, ASocketArrivalIsTakenWhileSpinningAndWhileAsleep) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds spin;
  };
  for (const Case& c : {Case{"spinning", never}, Case{"asleep", 1ms}}) {
    SCOPED_TRACE(c.name);
    RunningLoop running(c.spin);
    asio::io_context plain_loop{1};
    asio::ip::tcp::acceptor acceptor(plain_loop, {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::socket peer(plain_loop);
    peer.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket served(running.loop);
    served.assign(asio::ip::tcp::v4(), acceptor.accept().release());
    char buffer[16];
    std::string received;
    asio::post(running.loop, [&] {
      served.async_read_some(asio::buffer(buffer), [&](boost::system::error_code error, std::size_t n) {
        if (!error) received.assign(buffer, n);
        running.seen.add_handler();
      });
      running.seen.add_handler();
    });
    ASSERT_TRUE(running.seen.reach(0, 1));
    if (c.spin != never) {
      ASSERT_TRUE(running.seen.asleep_after_last_handler());
    }
    asio::write(peer, asio::buffer(std::string_view("next")));
    ASSERT_TRUE(running.seen.reach(0, 2));
    EXPECT_EQ(received, "next");
    if (c.spin == never) {
      EXPECT_EQ(running.seen.sleeps(), 0);
    }
    running.loop.stop();
    running.thread.join();
  }
}

TEST(SpinningRun, AStopOrTheEndOfItsWorkEndsIt) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds spin;
    bool asleep;   // asleep when it is ended, else spinning
    bool by_stop;  // else the work guard goes
  };
  for (const Case& c : {Case{"stopped while spinning", never, false, true}, Case{"stopped asleep", 1ms, true, true},
                        Case{"work ends while spinning", never, false, false},
                        Case{"work ends asleep", 1ms, true, false}, Case{"work ends, no spin", 0ns, false, false}}) {
    SCOPED_TRACE(c.name);
    RunningLoop running(c.spin);
    running.post_counted();
    ASSERT_TRUE(running.seen.reach(0, 1));
    if (c.asleep) {
      ASSERT_TRUE(running.seen.asleep_after_last_handler());
    }
    if (c.by_stop) {
      running.loop.stop();
    } else {
      // Work that is still queued when the guard goes runs before the end.
      asio::post(running.loop, [&running] {
        std::this_thread::sleep_for(5ms);
        running.post_counted();
      });
      running.kept.reset();
    }
    EXPECT_TRUE(running.ended());
    if (!c.by_stop) {
      EXPECT_TRUE(running.seen.reach(0, 2));
    }
  }
}

}  // namespace
}  // namespace vontrel::platform
