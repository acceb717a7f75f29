#pragma once
// Test helpers of this folder: a recording application handle, a run time
// on a pool of the test's own, and calls whose answers the test waits for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/own_origin.hpp"
#include "commands/runtime.hpp"
#include "shared/blocking_pool.hpp"
#include "shared/held_text.hpp"
#include "shared/json_writer.hpp"
#include "shared/state_registry.hpp"

namespace vontrel::commands::testing {

// A file dialog that answers what the test chose.
class ScriptedDialog final : public OpenFileDialog {
 public:
  bool main_window_available() override { return true; }
  std::optional<std::filesystem::path> choose_file(std::string_view title, const std::vector<FileFilter>&) override {
    titles.emplace_back(title);
    return choice;
  }
  std::optional<std::filesystem::path> choice;
  std::vector<std::string> titles;
};

// A save dialog that answers what the test chose and keeps what it was
// shown.
class ScriptedSaveDialog final : public SaveFileDialog {
 public:
  bool main_window_available() override { return main_window; }
  std::optional<std::filesystem::path> choose_save_path(std::string_view title, const FileFilter& filter,
                                                        std::string_view suggested_name) override {
    std::lock_guard lock(mutex);
    titles.emplace_back(title);
    filters.push_back(filter);
    suggested_names.emplace_back(suggested_name);
    return choice;
  }
  bool main_window = true;
  std::optional<std::filesystem::path> choice;
  std::mutex mutex;
  std::vector<std::string> titles;
  std::vector<FileFilter> filters;
  std::vector<std::string> suggested_names;
};

class RecordingApp final : public AppHandle {
 public:
  void close_second_display_window() override { ++second_display_closes; }
  bool launch_flags_present() const override { return pos_me; }
  void request_exit(int exit_code) override {
    std::lock_guard lock(mutex);
    exit_codes.push_back(exit_code);
  }
  std::optional<std::filesystem::path> resource_dir() const override { return std::nullopt; }
  OpenFileDialog& database_file_dialog() override { return dialog; }
  SaveFileDialog& save_file_dialog() override { return save_dialog; }

  std::atomic<int> second_display_closes{0};
  bool pos_me = false;
  std::mutex mutex;
  std::vector<int> exit_codes;
  ScriptedDialog dialog;
  ScriptedSaveDialog save_dialog;
};

// One call and its answer.
class Probe {
  // Before the request: a request dropped unanswered answers the promise on
  // its way out.
  std::promise<InvokeReply> promise_;
  std::future<InvokeReply> future_;

 public:
  explicit Probe(std::string name, Json payload = Json::object(), std::string origin = std::string(own_page_origin))
      : future_(promise_.get_future()) {
    request.name = std::move(name);
    request.payload = shared::HeldText(shared::to_compact_json(payload));
    request.window_label = "main";
    request.origin = std::move(origin);
    request.reply = Reply([this](bool ok, std::string text) { promise_.set_value({ok, std::move(text)}); });
  }

  // The answer; a call left unanswered fails the test instead of hanging it.
  InvokeReply answer() {
    if (future_.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "call " << request.name << " was never answered";
      return {false, "<no answer>"};
    }
    return future_.get();
  }

  // True once the call has been answered.
  bool ready() const { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

  InvokeRequest request;
};

// The table of the given binding lists; a clash fails the test that built it.
inline CommandTable composed(std::initializer_list<std::span<const CommandBinding>> lists) {
  auto table = CommandTable::compose(lists);
  if (!table) {
    ADD_FAILURE() << table.error().message;
    return {};
  }
  return std::move(*table);
}

// A dispatcher over the bindings the test names, with a recording handle.
class DispatcherFixture : public ::testing::Test {
 protected:
  explicit DispatcherFixture(std::initializer_list<std::span<const CommandBinding>> lists)
      : DispatcherFixture(composed(lists)) {}
  explicit DispatcherFixture(CommandTable table)
      : dispatcher(CommandServices{&runtime, &app, &state}, std::move(table)) {}

  shared::BlockingPool pool{4};
  PoolRuntime runtime{pool, pool};
  RecordingApp app;
  // The fixture's subsystem state objects, registered by the derived
  // fixture before its first call.
  StateRegistry state;
  CommandDispatcher dispatcher;

  // Dispatches and waits for the answer.
  InvokeReply call(const std::string& name, Json payload = Json::object(),
                   std::string origin = std::string(own_page_origin)) {
    Probe probe(name, std::move(payload), std::move(origin));
    EXPECT_TRUE(dispatcher.dispatch(probe.request)) << name;
    return probe.answer();
  }
  InvokeReply call(Probe& probe) {
    EXPECT_TRUE(dispatcher.dispatch(probe.request)) << probe.request.name;
    return probe.answer();
  }
};

inline InvokeReply ok(std::string json) { return {true, std::move(json)}; }
inline InvokeReply rejected(std::string text) { return {false, std::move(text)}; }

}  // namespace vontrel::commands::testing

namespace vontrel::commands {
inline bool operator==(const InvokeReply& a, const InvokeReply& b) { return a.ok == b.ok && a.text == b.text; }
inline void PrintTo(const InvokeReply& reply, std::ostream* out) {
  *out << (reply.ok ? "resolved " : "rejected ") << reply.text;
}
}  // namespace vontrel::commands
