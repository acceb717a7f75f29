#pragma once
// Test doubles of the shell: windows that record the operations asked of
// them, and an application handle holding such windows. For tests of code
// that drives windows without GTK.
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/window.hpp"

namespace vontrel::platform {

class FakeWindow final : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  // Every operation asked of the window, in order ("show", "set_zoom 1.5").
  std::vector<std::string> log;
  // Operations (by name) that fail with "<name> failed".
  std::set<std::string> failing;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  std::optional<Monitor> monitor;
  // What available_monitors answers; none fails it.
  std::optional<std::vector<Monitor>> monitors;
  std::vector<std::shared_ptr<void>> kept;

  // A destroyed window: every operation but label() and
  // keep_until_destroyed() fails as the shell's does, and is not logged.
  bool destroyed = false;

  std::string label() const override { return label_; }
  void keep_until_destroyed(std::shared_ptr<void> value) override { kept.push_back(std::move(value)); }

 private:
  // The test's own thread stands for the window's.
  bool run_on_owner(const std::function<void()>& step) override {
    if (destroyed) return false;
    step();
    return true;
  }

  Result<void> do_show() override { return act("show"); }
  Result<void> do_unminimize() override {
    return act("unminimize", [&] { minimized = false; });
  }
  Result<void> do_set_focus() override { return act("set_focus"); }
  Result<void> do_minimize() override {
    return act("minimize", [&] { minimized = true; });
  }
  Result<void> do_maximize() override {
    return act("maximize", [&] { maximized = true; });
  }
  Result<void> do_unmaximize() override {
    return act("unmaximize", [&] { maximized = false; });
  }
  Result<bool> do_is_maximized() override { return query("is_maximized", maximized); }
  Result<bool> do_is_minimized() override { return query("is_minimized", minimized); }
  Result<bool> do_is_fullscreen() override { return query("is_fullscreen", fullscreen); }
  Result<void> do_set_fullscreen(bool on) override {
    return act(on ? "set_fullscreen true" : "set_fullscreen false", [&] { fullscreen = on; });
  }
  Result<std::optional<Monitor>> do_current_monitor() override {
    log.push_back("current_monitor");
    if (failing.contains("current_monitor")) return fail("current_monitor failed");
    return monitor;
  }
  Result<std::vector<Monitor>> do_available_monitors() override {
    log.push_back("available_monitors");
    if (!monitors) return fail("available_monitors failed");
    return *monitors;
  }
  Result<void> do_set_position(std::int32_t x, std::int32_t y) override {
    return act("set_position " + std::to_string(x) + " " + std::to_string(y));
  }
  Result<void> do_set_size(std::uint32_t w, std::uint32_t h) override {
    return act("set_size " + std::to_string(w) + " " + std::to_string(h));
  }
  Result<void> do_start_dragging() override { return act("start_dragging"); }
  Result<void> do_set_cursor_visible(bool visible) override {
    return act(visible ? "set_cursor_visible true" : "set_cursor_visible false");
  }
  Result<void> do_set_zoom(double factor) override {
    std::string text = std::to_string(factor);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return act("set_zoom " + text);
  }
  Result<void> do_eval_script(std::string_view script) override { return act("eval_script " + std::string(script)); }
  Result<void> do_close() override { return act("close"); }
  Result<void> do_guard_keyboard_menu() override { return act("guard_keyboard_menu"); }

  Result<void> act(const std::string& entry, const std::function<void()>& effect = {}) {
    log.push_back(entry);
    std::string name = entry.substr(0, entry.find(' '));
    if (failing.contains(name)) return fail(name + " failed");
    if (effect) effect();
    return {};
  }
  Result<bool> query(const std::string& name, bool value) {
    log.push_back(name);
    if (failing.contains(name)) return fail(name + " failed");
    return value;
  }
  std::string label_;
};

class FakeDialogs final : public Dialogs {
 public:
  std::optional<std::filesystem::path> next;
  std::optional<std::filesystem::path> pick_file(const std::string&, const std::vector<FileFilter>&, Window*) override {
    return next;
  }
  std::optional<std::filesystem::path> pick_folder(const std::string&, Window*) override { return next; }
  // What the last save dialog was asked to show.
  struct SaveRequest {
    std::string title;
    std::vector<FileFilter> filters;
    std::string default_name;
  };
  std::vector<SaveRequest> save_requests;
  std::optional<std::filesystem::path> save_file(const std::string& title, const std::vector<FileFilter>& filters,
                                                 const std::string& default_name, Window*) override {
    save_requests.push_back({title, filters, default_name});
    return next;
  }
};

class FakeApp final : public App {
 public:
  std::map<std::string, std::shared_ptr<FakeWindow>> windows;
  std::vector<WindowConfig> configs;
  std::vector<WindowConfig> created;  // configurations passed to create_window
  std::optional<std::filesystem::path> local_data;
  std::optional<int> exit_code;
  // What monitors answers; none fails it.
  std::optional<std::vector<Monitor>> app_monitors;
  // Window creation fails with this text when set.
  std::optional<std::string> create_failure;
  FakeDialogs fake_dialogs;
  StateRegistry registry;

  std::shared_ptr<FakeWindow> add_window(const std::string& label) {
    auto w = std::make_shared<FakeWindow>(label);
    windows[label] = w;
    return w;
  }

  std::shared_ptr<Window> window(std::string_view label) override {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second;
  }
  Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) override {
    created.push_back(config);
    if (create_failure) return fail(*create_failure);
    return std::shared_ptr<Window>(add_window(config.label));
  }
  std::vector<WindowConfig> window_configs() const override { return configs; }
  Result<std::vector<Monitor>> monitors() override {
    if (!app_monitors) return fail("monitors failed");
    return *app_monitors;
  }
  std::string version() const override { return "7.0.0"; }
  std::string identifier() const override { return "com.lumacrest.vontrel.desktop"; }
  Result<std::filesystem::path> resource_dir() const override { return std::filesystem::path("/opt/vontrel"); }
  Result<std::filesystem::path> local_data_dir() const override {
    if (!local_data) return fail("The local data folder is unknown");
    return *local_data;
  }
  Result<std::filesystem::path> download_dir() const override { return std::filesystem::path("/home/u/Downloads"); }
  Dialogs& dialogs() override { return fake_dialogs; }
  StateRegistry& state() override { return registry; }
  void exit(int code) override { exit_code = code; }
};

}  // namespace vontrel::platform
