#pragma once
// What a running server's parts share: its loops and threads, the accept
// strand with its listener, the counts and lists under the connection cap,
// the time limits, and the blocking jobs that stop() waits for.
//
// Contract: the server's own files only (accepting, fairness, connections,
// heads, bodies, route waits and answers); nothing outside them includes it.
// The counts are atomic and read from any loop; the make-way lists are
// touched under `make_way_mutex` only; `next_loop`, the acceptor and
// `slot_freed` belong to the accept strand. Each loop is run by one thread,
// and a connection stays on its loop for its whole life.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>

#include "http_api/router.hpp"
#include "http_api/security.hpp"
#include "http_api/server.hpp"
#include "platform/core/descriptors.hpp"

namespace vontrel::http_api {

namespace serving {
struct UnfinishedCall;
}

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Lets a waiting request's wake reach the server's loop only while the loop
// is alive: once the server stops, a wake posts nothing.
class WakeGate {
 public:
  template <class Executor, class Fn>
  void post(const Executor& executor, Fn fn) {
    std::lock_guard lock(mutex_);
    if (open_) asio::post(executor, std::move(fn));
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
};

// What a connection that may be closed to make way is closed through: set
// and cleared on the connection's strand, where the close runs too. A
// connection closed so is `evicted`.
struct WayMark {
  beast::tcp_stream* stream = nullptr;
  bool evicted = false;
};

// A connection reading a request body: when its head ended and how many
// body bytes have come since (written on the connection's loop, read by the
// accept loop to find the slowest), and what closes it to make way.
struct BodyMark : WayMark {
  std::chrono::steady_clock::time_point head_end;
  asio::any_io_executor executor;
  std::atomic<std::size_t> received{0};
};

struct Server::Impl {
  Router router;
  std::string token;
  std::string token_file;
  // The run's list when the options gave one, else the server's own.
  ApiTokenFiles own_token_files;
  ApiTokenFiles* token_files = &own_token_files;
  std::uint16_t port = 0;
  std::function<void(std::string_view)> log;

  // Declared before the loop: a request still waiting when the loop goes
  // gives its place back as it is destroyed with it.
  // Connections being served (from accept to the end of their last answer,
  // less the time a request waits on its route), connections closed to make
  // way that have not ended yet, requests waiting on their route, and
  // connections closing (draining what their client still sends).
  std::atomic<std::size_t> serving{0};
  std::atomic<std::size_t> evicting{0};
  std::atomic<std::size_t> waiting_count{0};
  std::atomic<std::size_t> closing{0};
  // Connections waiting for a request head, and requests waiting on their
  // route, each in the order it began to wait, with what makes it give way:
  // the first closes the connection, the second ends the wait.
  std::mutex make_way_mutex;
  std::uint64_t next_mark = 0;
  std::map<std::uint64_t, std::function<void()>> idle;
  std::map<std::uint64_t, std::function<void()>> waiting;
  // Connections reading a request body, in the order they began, with how
  // fast their bodies come.
  std::map<std::uint64_t, std::shared_ptr<BodyMark>> bodies;

  // One loop a thread, each run by its thread alone: a connection's
  // handlers never run at the same time, and none of them waits for or
  // wakes another thread.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  // A loop without connections yet keeps running until the server stops.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> loops_kept;
  std::size_t next_loop = 0;  // on the accept strand
  // The accept loop and everything it waits on run on this strand.
  asio::strand<asio::io_context::executor_type> accept_strand;
  tcp::acceptor acceptor{accept_strand};
  // Cancelled whenever a connection ends, turns idle or begins a body while
  // the accept loop waits at the connection cap (`accept_waits`), to wake
  // it.
  asio::steady_timer slot_freed{accept_strand};
  std::atomic<bool> accept_waits{false};
  // The descriptor that takes a connection the process has none for, to
  // tell it so (on the accept strand).
  platform::SpareDescriptor spare;
  std::size_t max_connections = 1;
  std::size_t max_waiting = 1;
  std::chrono::milliseconds head_timeout = default_head_timeout;
  std::chrono::milliseconds read_timeout = default_read_timeout;
  BodyRate body_rate = default_body_rate;
  std::vector<std::thread> io_threads;
  BlockingRunner runner;  // empty: the program's blocking pool
  std::shared_ptr<WakeGate> wake_gate = std::make_shared<WakeGate>();

  // Requests whose blocking handler runs, which a stop that cannot wait for
  // them answers (server_stop_answers).
  std::mutex unfinished_mutex;
  std::uint64_t next_unfinished = 0;
  std::map<std::uint64_t, std::shared_ptr<serving::UnfinishedCall>> unfinished;

  // Blocking jobs still running; stop() waits for them, since they post
  // their answers back into the io_context.
  std::mutex jobs_mutex;
  std::condition_variable jobs_done;
  std::size_t jobs = 0;
  bool stopped = false;
  bool finished = false;

  Impl(Router r, std::size_t threads)
      : router(std::move(r)), loops(make_loops(threads)), accept_strand(loops.front()->get_executor()) {
    for (auto& loop : loops) loops_kept.push_back(asio::make_work_guard(*loop));
  }

  static std::vector<std::unique_ptr<asio::io_context>> make_loops(std::size_t threads) {
    std::vector<std::unique_ptr<asio::io_context>> made;
    // Each loop is run by one thread only.
    for (std::size_t i = 0; i < std::max<std::size_t>(1, threads); ++i)
      made.push_back(std::make_unique<asio::io_context>(1));
    return made;
  }

  // A blocking request's answer counts as a job until it is written, so
  // that stop() lets an answer made just before it go out, not drop it
  // with the loops (a route that waits for a wake is left out: it may wait
  // past any stop).
  class AnswerHeld {
   public:
    AnswerHeld(Impl& server, bool held) : server_(held ? &server : nullptr) {
      if (server_ != nullptr) server_->job_begin();
    }
    ~AnswerHeld() {
      if (server_ != nullptr) server_->job_end();
    }
    AnswerHeld(const AnswerHeld&) = delete;
    AnswerHeld& operator=(const AnswerHeld&) = delete;

   private:
    Impl* server_;
  };

  void job_begin() {
    std::lock_guard lock(jobs_mutex);
    ++jobs;
  }
  void job_end() {
    std::lock_guard lock(jobs_mutex);
    if (--jobs == 0) jobs_done.notify_all();
  }

  // Stops accepting, waits for the blocking jobs (at most stop_job_limit
  // when `bounded`), stops the loops and joins their threads, and removes
  // the token file (server.cpp). False when a job was still running at the
  // limit: the token file is removed, the loops are left running, and a
  // later stop goes on from there.
  bool stop(bool bounded);
};

}  // namespace vontrel::http_api
