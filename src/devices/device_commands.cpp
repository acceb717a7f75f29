// The entries of the device commands: read the arguments, run the device
// work on the blocking pool (a scale read holds its worker for up to 5
// seconds, an upload for minutes), answer its result.
#include <nlohmann/json.hpp>

#include "commands/call.hpp"
#include "devices/command_bindings.hpp"
#include "devices/label_scale_upload.hpp"
#include "devices/mykad.hpp"
#include "devices/scale_export_files.hpp"
#include "devices/weight_scale.hpp"
#include "records/record_io.hpp"

namespace vontrel::devices {

namespace {

using commands::CommandCall;

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

void read_weight_scale_entry(CommandCall call) {
  auto port = call.required("commPort", records::read_plain_value<std::uint16_t>);
  if (!port) return call.reject(port.error().message);
  DeviceEnvironment& env = call.state<DeviceEnvironment>();
  std::move(call).run_blocking([&env, port = *port]() { return scale_weight_reply(env, port); }, "{}");
}

void read_mykad_entry(CommandCall call) {
  DeviceEnvironment& env = call.state<DeviceEnvironment>();
  std::move(call).run_blocking(
      [&env]() -> Result<Json> {
        auto card = mykad_read(env);
        if (!card) return std::unexpected(card.error());
        return mykad_write_result(*card);
      },
      [](std::string) -> Result<Json> { return fail("The MyKad reader task failed."); });
}

using UploadBody = Result<void> (*)(DeviceEnvironment&, std::string_view, std::string_view);

void upload_entry(CommandCall call, UploadBody upload, std::string_view task_failed) {
  auto address = call.required("address", records::read_plain_value<std::string>);
  if (!address) return call.reject(address.error().message);
  auto content = call.required("content", records::read_plain_value<std::string>);
  if (!content) return call.reject(content.error().message);
  DeviceEnvironment& env = call.state<DeviceEnvironment>();
  std::move(call).run_blocking(
      [&env, upload, address = std::move(*address), content = std::move(*content)]() -> Result<Json> {
        if (auto sent = upload(env, address, content); !sent) return std::unexpected(sent.error());
        return Json{{"ok", true}};
      },
      task_failed);
}

void send_rls1000_pricing_entry(CommandCall call) {
  upload_entry(std::move(call), rls1000_upload, "RLS1000 upload task failed: {}");
}
void send_jh_scale_pricing_entry(CommandCall call) {
  upload_entry(std::move(call), jh_scale_upload, "JH Scale upload task failed: {}");
}

// Answered within the call: one small file read.
void scale_export_get_folder_entry(CommandCall call) {
  auto folder = scale_export_get_folder(call.state<DeviceEnvironment>());
  if (!folder) return call.reject(folder.error().message);
  call.resolve(optional_text(*folder));
}

void scale_export_clear_folder_entry(CommandCall call) {
  auto cleared = scale_export_clear_folder(call.state<DeviceEnvironment>());
  if (!cleared) return call.reject(cleared.error().message);
  call.resolve(Json(nullptr));
}

void scale_export_pick_folder_entry(CommandCall call) {
  DeviceEnvironment& env = call.state<DeviceEnvironment>();
  // Without the preference file's place no dialog opens.
  if (auto prefs = scale_export_prefs_path(env); !prefs) return call.reject(prefs.error().message);
  commands::AppHandle& app = call.app();
  std::move(call).run_blocking(
      [&env, &app]() -> Result<Json> {
        auto picked = scale_export_pick_folder(env, app.choose_folder("Select scale export folder"));
        if (!picked) return std::unexpected(picked.error());
        return optional_text(*picked);
      },
      "{}");
}

void scale_export_write_file_entry(CommandCall call) {
  auto filename = call.required("filename", records::read_plain_value<std::string>);
  if (!filename) return call.reject(filename.error().message);
  auto content = call.required("content", records::read_plain_value<std::string>);
  if (!content) return call.reject(content.error().message);
  DeviceEnvironment& env = call.state<DeviceEnvironment>();
  auto prefs = scale_export_prefs_path(env);
  if (!prefs) return call.reject(prefs.error().message);
  std::move(call).run_blocking(
      [&env, prefs = std::move(*prefs), filename = std::move(*filename),
       content = std::move(*content)]() -> Result<Json> {
        auto written = scale_export_folder_write(env, prefs, filename, content);
        if (!written) return std::unexpected(written.error());
        return Json(*written);
      },
      "{}");
}

using commands::CommandBinding;
constexpr auto sync = commands::EntryKind::sync;
constexpr auto async = commands::EntryKind::async;

const CommandBinding bindings[] = {
    {"read_mykad", async, read_mykad_entry},
    {"read_weight_scale", async, read_weight_scale_entry},
    {"scale_export_clear_folder", sync, scale_export_clear_folder_entry},
    {"scale_export_get_folder", sync, scale_export_get_folder_entry},
    {"scale_export_pick_folder", async, scale_export_pick_folder_entry},
    {"scale_export_write_file", async, scale_export_write_file_entry},
    {"send_jh_scale_pricing", async, send_jh_scale_pricing_entry},
    {"send_rls1000_pricing", async, send_rls1000_pricing_entry},
};

}  // namespace

std::span<const CommandBinding> command_bindings() { return bindings; }

}  // namespace vontrel::devices
