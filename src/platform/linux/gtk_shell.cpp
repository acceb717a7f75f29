// The desktop shell on Linux: GTK 3 windows, each holding one WebKitGTK web
// view; the asset bundle served under the "vontrel" scheme; the requests to
// the command bridge's path under that scheme, and each view's page loads,
// handed to the bridge (bridge_requests.hpp), which holds every call.
#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/linux/bridge_page_script.hpp"
#include "platform/linux/bridge_requests.hpp"
#include "platform/linux/display_lost.hpp"
#include "platform/linux/display_monitors.hpp"
#include "platform/linux/main_thread.hpp"
#include "platform/page_process_deaths.hpp"
#include "platform/paths.hpp"
#include "platform/shell.hpp"
#include "shared/held_text.hpp"
#include "shared/percent_decoding.hpp"

namespace vontrel::platform {

namespace fs = std::filesystem;

namespace {

// Test runs only: a script injected into every page, and a message handler
// whose messages are appended to a file, so that a test can drive the real
// bridge and read what the page saw.
constexpr const char* test_hook_script_variable = "VONTREL_TEST_HOOK_SCRIPT";
constexpr const char* test_hook_output_variable = "VONTREL_TEST_HOOK_OUTPUT";

std::string read_text_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

class GtkShellApp;

class GtkWin final : public Window {
 public:
  GtkWin(GtkShellApp* app, std::string label, GtkWidget* window, WebKitWebView* view, WebKitUserContentManager* content)
      : app_(app), label_(std::move(label)), window_(window), view_(view), content_(content) {}

  std::string label() const override { return label_; }

  void keep_until_destroyed(std::shared_ptr<void> value) override {
    std::lock_guard lock(kept_mutex_);
    if (destroyed_) return;  // dropped here, as the window is gone already
    kept_.push_back(std::move(value));
  }

  // Main thread only.
  void mark_destroyed() {
    std::vector<std::shared_ptr<void>> kept;
    {
      std::lock_guard lock(kept_mutex_);
      destroyed_ = true;
      kept.swap(kept_);
    }
    if (hidden_cursor_ != nullptr) {
      webkit_user_style_sheet_unref(hidden_cursor_);
      hidden_cursor_ = nullptr;
    }
  }
  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return window_; }
  // Main thread only.
  PageProcessDeaths& page_deaths() { return page_deaths_; }

 private:
  bool run_on_owner(const std::function<void()>& step) override {
    bool alive = false;
    gtk::run_on_main([&] {
      {
        std::lock_guard lock(kept_mutex_);
        alive = !destroyed_;
      }
      if (alive) step();
    });
    return alive;
  }

  Result<void> do_show() override {
    gtk_widget_show(window_);
    return {};
  }
  Result<void> do_unminimize() override {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  }
  Result<void> do_set_focus() override {
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
  }
  Result<void> do_minimize() override {
    gtk_window_iconify(GTK_WINDOW(window_));
    return {};
  }
  Result<void> do_maximize() override {
    gtk_window_maximize(GTK_WINDOW(window_));
    return {};
  }
  Result<void> do_unmaximize() override {
    gtk_window_unmaximize(GTK_WINDOW(window_));
    return {};
  }
  Result<bool> do_is_maximized() override { return gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE; }
  Result<bool> do_is_minimized() override { return has_state(GDK_WINDOW_STATE_ICONIFIED); }
  Result<bool> do_is_fullscreen() override { return has_state(GDK_WINDOW_STATE_FULLSCREEN); }
  Result<void> do_set_fullscreen(bool on) override {
    if (on)
      gtk_window_fullscreen(GTK_WINDOW(window_));
    else
      gtk_window_unfullscreen(GTK_WINDOW(window_));
    return {};
  }
  Result<std::optional<Monitor>> do_current_monitor() override {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (gdk_window == nullptr) return std::optional<Monitor>();
    GdkRectangle r{};
    gdk_window_get_frame_extents(gdk_window, &r);
    int scale = gdk_window_get_scale_factor(gdk_window);
    r = GdkRectangle{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
    return gtk::monitor_holding(gtk::display_monitors(gdk_window_get_display(gdk_window)), r);
  }
  Result<std::vector<Monitor>> do_available_monitors() override {
    return gtk::display_monitors(gtk_widget_get_display(window_));
  }
  Result<void> do_set_position(std::int32_t x, std::int32_t y) override {
    int scale = gtk_widget_get_scale_factor(window_);
    gtk_window_move(GTK_WINDOW(window_), x / scale, y / scale);
    return {};
  }
  Result<void> do_set_size(std::uint32_t width, std::uint32_t height) override {
    int scale = gtk_widget_get_scale_factor(window_);
    gtk_window_resize(GTK_WINDOW(window_), std::max(1, static_cast<int>(width) / scale),
                      std::max(1, static_cast<int>(height) / scale));
    return {};
  }
  Result<void> do_start_dragging() override {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (pointer == nullptr) return fail("No pointer device to drag the window with");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
    return {};
  }
  Result<void> do_set_cursor_visible(bool visible) override {
    // WebKit sets the cursor of its own widget on every hover change, so the
    // hidden cursor is a page style rather than a GDK cursor.
    if (!visible && hidden_cursor_ == nullptr) {
      hidden_cursor_ = webkit_user_style_sheet_new("* { cursor: none !important; }",
                                                   WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER,
                                                   nullptr, nullptr);
      webkit_user_content_manager_add_style_sheet(content_, hidden_cursor_);
    } else if (visible && hidden_cursor_ != nullptr) {
      webkit_user_content_manager_remove_style_sheet(content_, hidden_cursor_);
      webkit_user_style_sheet_unref(hidden_cursor_);
      hidden_cursor_ = nullptr;
    }
    return {};
  }
  Result<void> do_set_zoom(double factor) override {
    webkit_web_view_set_zoom_level(view_, factor);
    return {};
  }
  Result<void> do_eval_script(std::string_view script) override {
    const std::string text(script);
    webkit_web_view_evaluate_javascript(view_, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
  }
  Result<void> do_close() override {
    gtk_window_close(GTK_WINDOW(window_));
    return {};
  }
  Result<void> do_guard_keyboard_menu() override {
    if (!keyboard_guard_)
      keyboard_guard_ = g_signal_connect(window_, "key-press-event", G_CALLBACK(&on_key_press), nullptr);
    return {};
  }

  bool has_state(GdkWindowState flag) {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    return gdk_window != nullptr && (gdk_window_get_state(gdk_window) & flag) != 0;
  }

  // A lone Alt or F10 goes to the page and stops there: GTK's own handling
  // would open a menu bar and take the focus out of the page.
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
    guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    bool lone_menu_key = (event->keyval == GDK_KEY_F10 && mods == 0) ||
                         ((event->keyval == GDK_KEY_Alt_L || event->keyval == GDK_KEY_Alt_R) &&
                          (mods & ~GDK_MOD1_MASK) == 0);
    if (!lone_menu_key) return FALSE;
    gtk_window_propagate_key_event(GTK_WINDOW(widget), event);
    return TRUE;
  }

  GtkShellApp* app_;
  std::string label_;
  GtkWidget* window_;
  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  WebKitUserStyleSheet* hidden_cursor_ = nullptr;
  gulong keyboard_guard_ = 0;
  PageProcessDeaths page_deaths_;
  std::mutex kept_mutex_;
  bool destroyed_ = false;
  std::vector<std::shared_ptr<void>> kept_;
};

class GtkDialogs final : public Dialogs {
 public:
  std::optional<fs::path> pick_file(const std::string& title, const std::vector<FileFilter>& filters,
                                    Window* owner) override {
    return run(title, GTK_FILE_CHOOSER_ACTION_OPEN, filters, owner);
  }
  std::optional<fs::path> pick_folder(const std::string& title, Window* owner) override {
    return run(title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, {}, owner);
  }
  std::optional<fs::path> save_file(const std::string& title, const std::vector<FileFilter>& filters,
                                    const std::string& default_name, Window* owner) override {
    return run(title, GTK_FILE_CHOOSER_ACTION_SAVE, filters, owner, default_name);
  }

  // Main thread only. The program is ending: a dialog asked for from now on
  // is answered as cancelled without being shown, and each one open (ours,
  // and a page's print dialog) is cancelled, so that its loop, nested in
  // the program's, returns and the program's loop can end behind it.
  void cancel_all() {
    closing_ = true;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next)
      if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
        gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_CANCEL);
    g_list_free(toplevels);
  }

 private:
  std::optional<fs::path> run(const std::string& title, GtkFileChooserAction action,
                              const std::vector<FileFilter>& filters, Window* owner,
                              const std::string& default_name = {}) {
    std::optional<fs::path> chosen;
    gtk::run_on_main([&] {
      if (closing_) return;
      GtkWindow* parent = nullptr;
      if (auto* win = dynamic_cast<GtkWin*>(owner)) parent = GTK_WINDOW(win->widget());
      const char* accept = action == GTK_FILE_CHOOSER_ACTION_OPEN   ? "_Open"
                           : action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save"
                                                                    : "_Select";
      GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                      accept, GTK_RESPONSE_ACCEPT, nullptr);
      if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), default_name.c_str());
      }
      for (const FileFilter& filter : filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const std::string& ext : filter.extensions) {
          // GTK patterns are case-sensitive; Windows users name files freely.
          std::string pattern = "*.";
          for (char c : ext) {
            if (g_ascii_isalpha(c))
              pattern += fmt::format("[{}{}]", g_ascii_tolower(c), g_ascii_toupper(c));
            else
              pattern += c;
          }
          gtk_file_filter_add_pattern(f, pattern.c_str());
        }
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), f);
      }
      if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
          chosen = fs::path(name);
          g_free(name);
        }
      }
      gtk_widget_destroy(dialog);
    });
    return chosen;
  }

  bool closing_ = false;
};

class GtkShellApp final : public App {
 public:
  GtkShellApp(const ShellConfig& config, AssetSource assets, ShellHooks hooks)
      : config_(config),
        assets_(std::move(assets)),
        hooks_(std::move(hooks)),
        bridge_(hooks_.invoke, hooks_.page_may_invoke) {
    if (const char* path = std::getenv(test_hook_script_variable)) test_script_ = read_text_file(path);
    if (const char* path = std::getenv(test_hook_output_variable)) test_output_ = path;
  }

  std::shared_ptr<Window> window(std::string_view label) override {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }

  Result<std::shared_ptr<Window>> create_window(const WindowConfig& window_config) override {
    Result<std::shared_ptr<Window>> outcome = fail("The window could not be created");
    gtk::run_on_main([&] { outcome = build_window(window_config); });
    return outcome;
  }

  std::vector<WindowConfig> window_configs() const override { return config_.windows; }
  Result<std::vector<Monitor>> monitors() override {
    std::vector<Monitor> found;
    gtk::run_on_main([&] { found = gtk::display_monitors(gdk_display_get_default()); });
    return found;
  }
  std::string version() const override { return config_.version; }
  std::string identifier() const override { return config_.identifier; }
  Result<fs::path> resource_dir() const override { return executable_dir(); }
  Result<fs::path> local_data_dir() const override {
    auto base = user_data_dir();
    if (!base) return base;
    return *base / config_.identifier;
  }
  Result<fs::path> download_dir() const override { return platform::download_dir(); }
  Dialogs& dialogs() override { return dialogs_; }
  StateRegistry& state() override { return *hooks_.state; }

  void exit(int code) override {
    exit_code_.store(code);
    exit_requested_.store(true);
    gtk::post_to_main([this] {
      dialogs_.cancel_all();
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

  Result<int> run() {
    // SIGTERM, SIGINT and SIGHUP (the terminal that started the program
    // closed) end the program as a quit does: the loop returns and the
    // caller's usual clean-up runs (the API token file and the instance
    // socket go with it). Once the loop is over they are the system's
    // again, so a second signal still ends a stuck shutdown.
    const guint stop_sources[] = {g_unix_signal_add(SIGTERM, &GtkShellApp::on_stop_signal, this),
                                  g_unix_signal_add(SIGINT, &GtkShellApp::on_stop_signal, this),
                                  g_unix_signal_add(SIGHUP, &GtkShellApp::on_stop_signal, this)};
    gtk::on_display_lost(hooks_.display_lost);
    auto outcome = run_loop();
    for (guint source : stop_sources) g_source_remove(source);
    return outcome;
  }

 private:
  static gboolean on_stop_signal(gpointer self) {
    static_cast<GtkShellApp*>(self)->exit(0);
    return G_SOURCE_CONTINUE;
  }

  Result<int> run_loop() {
    for (const WindowConfig& window_config : config_.windows) {
      if (!window_config.create_at_start) continue;
      auto built = build_window(window_config);
      if (!built) return std::unexpected(built.error());
    }
    if (hooks_.setup) {
      auto set_up = hooks_.setup(*this);
      if (!set_up) return std::unexpected(set_up.error());
    }
    if (!exit_requested_.load()) gtk_main();
    // The windows go with the loop, and with them what they kept alive (the
    // instance mark of the main window).
    std::vector<GtkWidget*> remaining;
    {
      std::lock_guard lock(windows_mutex_);
      for (auto& [label, win] : windows_) remaining.push_back(win->widget());
    }
    for (GtkWidget* widget : remaining) gtk_widget_destroy(widget);
    return exit_code_.load();
  }

  struct ViewContext {
    GtkShellApp* app;
    std::weak_ptr<GtkWin> window;
  };

  WebKitWebContext* context_for(const fs::path& data_dir) {
    fs::path dir = data_dir;
    if (dir.empty()) {
      auto base = local_data_dir();
      dir = base ? *base / "webview" : fs::path();
    }
    auto it = contexts_.find(dir.string());
    if (it != contexts_.end()) return it->second;
    WebKitWebsiteDataManager* manager = nullptr;
    if (!dir.empty()) {
      manager = webkit_website_data_manager_new("base-data-directory", (dir / "data").c_str(), "base-cache-directory",
                                                (dir / "cache").c_str(), nullptr);
    } else {
      manager = webkit_website_data_manager_new_ephemeral();
    }
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(context, std::string(bundle_scheme).c_str(), &GtkShellApp::on_scheme_request,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(bundle_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(bundle_scheme).c_str());
    contexts_.emplace(dir.string(), context);
    return context;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShellApp*>(data);
    std::string path;
    std::string query;
    bool ours = false;
    if (GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr)) {
      const char* host = g_uri_get_host(uri);
      ours = host != nullptr && std::string_view(host) == "app";
      path = g_uri_get_path(uri);
      if (const char* q = g_uri_get_query(uri)) query = q;
      g_uri_unref(uri);
    }
    if (ours && path.starts_with(gtk::bridge_path)) {
      self->bridge_.request(request, std::string_view(path).substr(gtk::bridge_path.size()), query.c_str());
      return;
    }
    if (ours) {
      // The bundle's paths are plain: escapes undone as before.
      auto plain = shared::percent_decode(path, {.stray_percent_refused = true, .nul_refused = true});
      ours = plain.has_value();
      path = plain ? std::move(*plain) : std::string();
    }
    if (path.empty() || path == "/") path = "/index.html";
    std::optional<Asset> asset;
    if (ours && self->assets_) asset = self->assets_(path);
    if (!asset) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", path.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto size = static_cast<gint64>(asset->bytes.size());
    GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  Result<std::shared_ptr<Window>> build_window(const WindowConfig& window_config) {
    {
      std::lock_guard lock(windows_mutex_);
      if (windows_.contains(window_config.label))
        return fail(fmt::format("a window with label `{}` already exists", window_config.label));
    }
    auto made_key = gtk::random_bridge_key();
    if (!made_key) return std::unexpected(made_key.error());
    const std::string win_key = std::move(*made_key);
    WebKitWebContext* context = context_for(window_config.data_dir);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Only the program's own pages get the script and the key it carries.
    const std::string origin = window_config.bridge_origin.empty() ? std::string(bundle_origin)
                                                                   : window_config.bridge_origin;
    const std::string script = gtk::script_for_origin(origin, page_script_for(window_config, win_key));
    const std::string pattern = gtk::origin_address_pattern(origin);
    const char* const allowed[] = {pattern.c_str(), nullptr};
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed,
                                                           nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    auto win = std::make_shared<GtkWin>(this, window_config.label, window, view, content);
    bridge_.view_added(view, window_config.label, win_key);

    if (!test_output_.empty()) {
      g_signal_connect(content, "script-message-received::vontrelTestHook", G_CALLBACK(&on_test_hook_message), this);
      webkit_user_content_manager_register_script_message_handler(content, "vontrelTestHook");
    }
    g_object_unref(content);  // the web view holds it

    window_look_apply(GTK_WINDOW(window), window_config);
    // WebKitGTK keeps no store of form entries, so `general_autofill` has
    // nothing to switch off here.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    auto* window_context = new ViewContext{this, win};
    g_signal_connect_data(
        window, "delete-event", G_CALLBACK(&on_delete), window_context,
        [](gpointer d, GClosure*) { delete static_cast<ViewContext*>(d); }, GConnectFlags{});
    g_signal_connect(window, "destroy", G_CALLBACK(&on_destroy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_web_process_terminated), this);

    {
      std::lock_guard lock(windows_mutex_);
      windows_.emplace(window_config.label, win);
    }
    const std::string uri = page_uri(window_config.page);
    webkit_web_view_load_uri(view, uri.c_str());
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    return std::shared_ptr<Window>(win);
  }

  // The bridge's script for the window's key, then the program's, the
  // window's and a test's own scripts.
  std::string page_script_for(const WindowConfig& window_config, const std::string& win_key) const {
    std::string script = gtk::bridge_page_script(win_key);
    if (!hooks_.extra_page_script.empty()) script += "\n" + hooks_.extra_page_script;
    if (!window_config.page_script.empty()) script += "\n" + window_config.page_script;
    if (!test_script_.empty()) {
      // A test's script may send a call's text as it stands, so it is told
      // the key too.
      std::string test_script = test_script_;
      for (auto at = test_script.find("@BRIDGE_KEY@"); at != std::string::npos; at = test_script.find("@BRIDGE_KEY@"))
        test_script.replace(at, std::string_view("@BRIDGE_KEY@").size(), win_key);
      script += "\n" + test_script;
    }
    return script;
  }

  // The window's title, role, sizes, place, frame and maximized state.
  static void window_look_apply(GtkWindow* window, const WindowConfig& window_config) {
    gtk_window_set_title(window, window_config.title.c_str());
    gtk_window_set_role(window, window_config.label.c_str());
    if (window_config.width > 0 && window_config.height > 0)
      gtk_window_set_default_size(window, static_cast<int>(window_config.width),
                                  static_cast<int>(window_config.height));
    if (window_config.min_width > 0 || window_config.min_height > 0) {
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(window_config.min_width);
      hints.min_height = static_cast<int>(window_config.min_height);
      gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (window_config.x && window_config.y) gtk_window_move(window, *window_config.x, *window_config.y);
    if (!window_config.decorations) gtk_window_set_decorated(window, FALSE);
    if (window_config.maximized) gtk_window_maximize(window);
  }

  // A page of the bundle by its path, or an address as it stands.
  static std::string page_uri(const std::string& page) {
    return page.find("://") != std::string::npos
               ? page
               : fmt::format("{}/{}", bundle_origin, page.starts_with('/') ? page.substr(1) : page);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* context = static_cast<ViewContext*>(data);
    if (auto win = context->window.lock(); win && context->app->hooks_.window_event)
      context->app->hooks_.window_event(*context->app, *win, WindowEvent::close_requested);
    return FALSE;  // the close goes on
  }

  // A page that goes (a reload, another page) reads none of what its calls
  // had still to send or read, so that is dropped at once, not kept until
  // the window closes.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_STARTED) return;
    static_cast<GtkShellApp*>(data)->bridge_.page_load_started(view);
  }

  // A page process that ends under its window (a crash in the engine or a
  // graphics driver, the kernel's memory killer) leaves the window blank and
  // the dead page's calls unanswered: they are dropped as a new page's load
  // drops them, and the page is loaded again, unless it keeps ending, when
  // the shell's own page says so instead of loading it in a loop.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<GtkShellApp*>(data);
    std::shared_ptr<GtkWin> win;
    {
      std::lock_guard lock(self->windows_mutex_);
      for (const auto& [label, candidate] : self->windows_)
        if (candidate->view() == view) win = candidate;
    }
    if (!win) return;
    self->bridge_.page_load_started(view);
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went past its memory limit"
                      : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "was ended by the shell"
                                                                         : "crashed or was killed";
    if (win->page_deaths().died(std::chrono::steady_clock::now()) == PageDeathStep::reload) {
      fmt::print(stderr, "[deskshell] the page process of the window {} {}; its page is loaded again\n", win->label(),
                 why);
      webkit_web_view_reload(view);
      return;
    }
    fmt::print(stderr,
               "[deskshell] the page process of the window {} {}, {} times within a minute; its page is not "
               "loaded again\n",
               win->label(), why, page_deaths_before_giving_up);
    // As HTML of the page's own address: loaded as an error page's
    // alternate HTML into a view whose process had ended, it never showed
    // here, which left the window blank.
    const std::string page = page_gave_up_html();
    webkit_web_view_load_html(view, page.c_str(), webkit_web_view_get_uri(view));
  }

  static void on_destroy(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<GtkShellApp*>(data);
    std::shared_ptr<GtkWin> win;
    bool last = false;
    {
      std::lock_guard lock(self->windows_mutex_);
      for (auto it = self->windows_.begin(); it != self->windows_.end(); ++it) {
        if (it->second->widget() == widget) {
          win = it->second;
          self->windows_.erase(it);
          break;
        }
      }
      last = self->windows_.empty();
    }
    if (!win) return;
    self->bridge_.view_removed(win->view());
    win->mark_destroyed();
    if (self->hooks_.window_event) self->hooks_.window_event(*self, *win, WindowEvent::destroyed);
    // The program ends with its last window.
    if (last && gtk_main_level() > 0) gtk_main_quit();
  }

  static void on_test_hook_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<GtkShellApp*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(value);
    std::ofstream out(self->test_output_, std::ios::app | std::ios::binary);
    // A test's page may ask what the bridge holds, in the place of a report.
    if (std::string_view(text) == "bridge-held")
      out << R"({"kind":"bridge-held","held":)" << self->bridge_.held_calls() << "}\n";
    else
      out << text << '\n';
    g_free(text);
  }

  ShellConfig config_;
  AssetSource assets_;
  ShellHooks hooks_;
  GtkDialogs dialogs_;
  std::string test_script_;
  std::string test_output_;
  std::map<std::string, WebKitWebContext*> contexts_;
  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<GtkWin>> windows_;
  // Main thread only.
  gtk::Bridge bridge_;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> exit_requested_{false};
};

}  // namespace

Result<int> run_shell(const ShellConfig& config, AssetSource assets, ShellHooks hooks) {
  gtk::set_main_thread();
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  // Never freed: threads of the run time may still hold the handle while the
  // process winds down after the event loop.
  auto* app = new GtkShellApp(config, std::move(assets), std::move(hooks));
  return app->run();
}

}  // namespace vontrel::platform
