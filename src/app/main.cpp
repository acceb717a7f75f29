// vontrel: the desktop point of sale for one database folder.
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "accounting/access/abandoned_attachments.hpp"
#include "accounting/access/connection.hpp"
#include "app/app_commands.hpp"
#include "app/page_access.hpp"
#include "app/program_context.hpp"
#include "app/program_invoke.hpp"
#include "app/program_commands.hpp"
#include "app/program_routes.hpp"
#include "commands/dispatcher.hpp"
#include "commands/invoke.hpp"
#include "commands/own_origin.hpp"
#include "commands/runtime.hpp"
#include "http_api/router.hpp"
#include "http_api/security.hpp"
#include "http_api/server.hpp"
#include "localdb/local_db.hpp"
#include "platform/core/descriptors.hpp"
#include "platform/core/environment.hpp"
#include "platform/core/memory.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/process_end.hpp"
#include "platform/dialogs.hpp"
#include "platform/instance.hpp"
#include "platform/paths.hpp"
#include "platform/shell.hpp"
#include "records/json_text.hpp"
#include "shell/app_handle.hpp"
#include "shell/asset_bundle.hpp"
#include "shell/launch.hpp"
#include "shell/page_token.hpp"
#include "shell/setup.hpp"
#include "shell/webview2_runtime.hpp"
#include "shell/window_commands.hpp"

extern "C" const unsigned char vontrel_frontend_bundle[];
extern "C" const unsigned long long vontrel_frontend_bundle_size;

namespace {

using namespace vontrel;
namespace fs = std::filesystem;

constexpr const char* startup_title = "VONTREL startup";
constexpr shell::PathStyle style = shell::native_path_style;

platform::ShellConfig shell_config() {
  platform::ShellConfig config;
  config.product_name = "VONTREL SYSTEM";
  config.identifier = app::program_identifier;
  config.version = std::string(app::program_version());
  platform::WindowConfig main;
  main.label = shell::main_window_label;
  main.title = "VONTREL SYSTEM";
  main.width = 1366;
  main.height = 850;
  main.min_width = 1024;
  main.min_height = 700;
  main.page = "index.html";
  main.create_at_start = true;
  config.windows.push_back(main);
  return config;
}

struct ShellContext {
  platform::ShellConfig config;
  std::optional<shell::AssetBundle> bundle;
  std::string error;
};

void* build_context(void* data) {
  auto* context = static_cast<ShellContext*>(data);
  context->config = shell_config();
  auto bundle = shell::AssetBundle::parse(
      std::span<const std::uint8_t>(vontrel_frontend_bundle, static_cast<std::size_t>(vontrel_frontend_bundle_size)));
  if (bundle)
    context->bundle = std::move(*bundle);
  else
    context->error = bundle.error().message;
  return nullptr;
}

// The shell context is built on a thread of its own with an 8 MiB stack.
ShellContext build_shell_context() {
  ShellContext context;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  if (pthread_create(&thread, &attr, &build_context, &context) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(101);
  }
  pthread_setname_np(thread, "deskshell ctx");
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  if (!context.error.empty()) {
    fmt::print(stderr, "the generated Deskshell `Context` panicked during creation: {}\n", context.error);
    std::exit(101);
  }
  return context;
}

struct Startup {
  shell::LaunchOptions options;
  std::string default_folder;
  std::string folder_key;
  fs::path runtime_dir;
  platform::InstanceLock lock;
};

// Steps up to the instance lock; an error text goes to the start-up box.
// None with no error: the start was handed to the running instance.
Result<std::optional<Startup>> start_up(std::span<const std::string> args) {
  auto working = platform::current_folder();
  if (!working) return fail(fmt::format("Cannot read the working folder: {}", working.error().message));
  Startup startup;
  auto default_folder = shell::default_database_folder(style);
  if (!default_folder) return std::unexpected(default_folder.error());
  startup.default_folder = *default_folder;
  auto options = shell::parse_launch_arguments(args, working->string(), style, startup.default_folder);
  if (!options) return std::unexpected(options.error());
  startup.options = *options;
  if (auto prepared = shell::prepare_database_folder(startup.options, style); !prepared)
    return std::unexpected(prepared.error());
  startup.folder_key = shell::database_folder_key(startup.options.folder, style);
  auto runtime = platform::runtime_dir();
  if (!runtime) return fail(fmt::format("Cannot check the open VONTREL window: {}", runtime.error().message));
  startup.runtime_dir = *runtime;
  auto guard = platform::single_instance_guard(startup.runtime_dir, startup.folder_key, startup.options.self_kiosk);
  if (!guard) return std::unexpected(guard.error());
  if (std::holds_alternative<platform::HandedOver>(*guard)) return std::optional<Startup>();
  startup.lock = std::move(std::get<platform::InstanceLock>(*guard));
  // Before any thread starts, and before the shell puts in the program's
  // handlers of the stop signals.
  if (auto client = accounting::firebird_client_start(startup.runtime_dir); !client)
    return std::unexpected(client.error());
  return std::optional<Startup>(std::move(startup));
}

// The most descriptors the program asks for.
constexpr std::size_t program_descriptor_ceiling = 65'536;

// Before any thread starts: the blocking pool's threads then share a few
// arenas instead of each keeping the peak of its largest answer, and a
// large block has pages of its own however many came before it. The local
// API server sizes its connection limits by the descriptors the process may
// hold; nothing of ours waits with select(), which could not take
// descriptors past 1024.
void process_limits_set() {
  platform::malloc_settings_apply();
  (void)platform::descriptor_limit_raise(program_descriptor_ceiling);
}

// What ends the run before the shell starts, or the shell itself.
int run_failed(const Error& error) {
  fmt::print(stderr, "error while running deskshell application: {}\n", error.message);
  return 101;
}

// The main window opens at start for the default database folder only.
void main_window_start_choice(platform::ShellConfig& config, const Startup& startup) {
  const bool default_folder = shell::is_default_database_folder(startup.options, style, startup.default_folder);
  for (auto& window : config.windows)
    if (window.label == shell::main_window_label && !default_folder) window.create_at_start = false;
}

// The local API server the shell's set-up starts on a thread of its own,
// held until the shell has ended.
class ApiServerSlot {
 public:
  void hold(std::unique_ptr<http_api::Server> server) {
    std::lock_guard lock(mutex_);
    server_ = std::move(server);
  }
  // False when a call was still running at the server's stop limit.
  bool stop() {
    std::lock_guard lock(mutex_);
    return !server_ || server_->stop();
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<http_api::Server> server_;
};

// How long the server's loops look for work before they sleep: the
// setting when it is given and sound, else the default (a bad setting is
// said on the error output, and the program runs on).
std::chrono::microseconds api_idle_spin() {
  auto spin = http_api::idle_spin_setting(platform::environment_variable(http_api::idle_spin_variable));
  if (spin) return *spin;
  fmt::print(stderr, "[deskshell-api] {}; the default of {} is used\n", spin.error().message,
             http_api::default_idle_spin.count());
  return http_api::default_idle_spin;
}

void api_server_start(app::ProgramContext& program, const Startup& startup, const std::string& token,
                      ApiServerSlot& slot) {
  http_api::Router router;
  program.resource_dir = program.shell_handle.resource_dir();
  if (auto added = app::add_program_routes(router, program, http_api::HostedSettings{}); !added) {
    fmt::print(stderr, "[deskshell-api] server stopped: {}\n", added.error().message);
    return;
  }
  http_api::ServerOptions options;
  options.folder_key = startup.folder_key;
  options.token = token;
  options.published = &program.api.published;
  options.token_files = &program.api.token_files;
  options.idle_spin = api_idle_spin();
  slot.hold(http_api::http_api_serve(std::move(router), std::move(options)));
}

shell::SetupServices setup_services(app::ProgramContext& program, const Startup& startup, const std::string& token,
                                    ApiServerSlot& slot) {
  shell::SetupServices setup;
  setup.style = style;
  setup.default_folder = startup.default_folder;
  setup.runtime_dir = startup.runtime_dir;
  setup.launch = &program.launch;
  // A restore that a dead process left undecidable keeps its work folder;
  // the user is told where the previous database is.
  setup.init_db_paths = [&program] {
    if (auto settled = localdb::init_pos_db_paths(program.local_db); !settled)
      platform::show_error_message_box(startup_title, settled.error().message);
  };
  setup.start_server = [&program, &startup, &token, &slot] { api_server_start(program, startup, token, slot); };
  return setup;
}

// The hooks borrow what they are given; it all outlives the shell.
platform::ShellHooks shell_hooks(app::ProgramContext& program, const shell::SetupServices& setup,
                                 shell::AppState& shell_state, commands::CommandDispatcher& dispatcher,
                                 const std::shared_ptr<app::CallsInFlight>& calls_in_flight, const std::string& token) {
  platform::ShellHooks hooks;
  hooks.state->add(shell_state);
  program.api.page_token = token;
  hooks.setup = [&program, &setup](platform::App& app) {
    program.shell_handle.attach(&app);
    program.payment_gateways.attach_dialogs(&app.dialogs());
    program.second_display.app.store(&app);
    return shell::app_setup(app, setup);
  };
  hooks.window_event = shell::main_window_event_handler;
  hooks.invoke = app::program_invoke_handler(dispatcher, calls_in_flight);
  // The shell's own pages learn the token from this script; pages of any
  // other origin never see it (the second display's window gets its own).
  hooks.extra_page_script = shell::bundle_page_token_script(token);
  // Loopback pages of the local API (the second display) reach the commands
  // that are open to any page; pages from anywhere else reach none.
  hooks.page_may_invoke = [&published = program.api.published](std::string_view origin) {
    return app::page_may_invoke(origin, published);
  };
  return hooks;
}

platform::AssetSource bundle_assets(const shell::AssetBundle& bundle) {
  return [&bundle](std::string_view path) -> std::optional<platform::Asset> {
    auto bytes = bundle.read(path);
    if (!bytes) return std::nullopt;
    return platform::Asset{std::move(*bytes), platform::content_type_for_path(path)};
  };
}

// The run once the instance lock is held: the program's state, its
// commands and server, and the shell until it ends.
int run_program(const Startup& startup, const std::vector<std::string>& all) {
  app::ProgramContext program(startup.options, all);
  shell::apply_webview2_runtime_choice();
  ShellContext context = build_shell_context();
  main_window_start_choice(context.config, startup);

  auto token = http_api::api_token_generate();
  if (!token) return run_failed(token.error());
  auto command_table = app::program_command_table();
  if (!command_table) return run_failed(command_table.error());
  commands::PoolRuntime runtime;
  program.printing.attach_save_dialog(&program.shell_handle.save_file_dialog());
  StateRegistry program_state;
  program.register_state(program_state);
  commands::CommandServices services{&runtime, &program.shell_handle, &program_state};
  commands::CommandDispatcher dispatcher(services, std::move(*command_table));

  ApiServerSlot server;
  const shell::SetupServices setup = setup_services(program, startup, *token, server);
  // The shell only borrows it, so it outlives the shell.
  shell::AppState shell_state;
  auto calls_in_flight = std::make_shared<app::CallsInFlight>();
  platform::ShellHooks hooks = shell_hooks(program, setup, shell_state, dispatcher, calls_in_flight, *token);
  hooks.display_lost = [&server, &startup] {
    (void)server.stop();
    platform::instance_socket_remove(startup.runtime_dir, startup.folder_key);
  };
  auto status = platform::run_shell(context.config, bundle_assets(*context.bundle), std::move(hooks));
  // Every stop (a quit, a stop signal, the display gone) ends here: the
  // server takes no more requests and lets the calls in flight finish
  // within its limit; a command the page started just before the end (the
  // database set-up at a first start) is let finish too. Whatever still
  // runs after that is not torn down under its feet: the token file is
  // gone with the server's stop and the instance socket with the windows,
  // and the process ends at once. An end of what a lost link left on the
  // accounting server has the same limit as the calls.
  const auto stop_began = std::chrono::steady_clock::now();
  const bool calls_ended = server.stop();
  const bool link_ends_ended = accounting::abandoned_attachments_stop(stop_began + http_api::stop_job_limit);
  const bool commands_answered = calls_in_flight->wait_answered(std::chrono::seconds(30));
  const int code = status ? *status : 101;
  if (!status) (void)run_failed(status.error());
  if (!calls_ended || !link_ends_ended || !commands_answered) platform::end_process_now(code);
  return code;
}

int program_main(int argc, char** argv) {
  platform::restart_with_thread_caches_off(argv);
  process_limits_set();
  std::vector<std::string> all(argv, argv + argc);
  std::span<const std::string> args(all.begin() + (all.empty() ? 0 : 1), all.end());
  auto started = start_up(args);
  if (!started) {
    platform::show_error_message_box(startup_title, started.error().message);
    return 0;
  }
  if (!started->has_value()) return 0;  // handed over to the running window
  return run_program(**started, all);
}

}  // namespace

int main(int argc, char** argv) { return program_main(argc, argv); }
