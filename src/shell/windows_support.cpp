#include "shell/windows_support.hpp"

#include <algorithm>
#include <fstream>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/core/associated_program.hpp"
#include "platform/core/files.hpp"
#include "platform/core/process.hpp"
#include "platform/core/whole_file.hpp"
#include "records/json_text.hpp"
#include "shared/hex_digits.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::shell {

namespace {

constexpr std::size_t helper_manifest_limit = 16'384;
constexpr std::size_t helper_request_limit = 16'384;
constexpr std::size_t helper_reply_line_limit = 65'536;
constexpr std::chrono::milliseconds helper_poll_interval{20};
constexpr std::size_t helper_message_chars = 300;

bool is_lower_hex_64(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool status_flag(const Json& status, const char* key) {
  auto it = status.find(key);
  return it != status.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

Result<std::filesystem::path> windows_support_folder(const std::optional<std::filesystem::path>& resource_dir) {
  if (!resource_dir) return fail("Windows helper resources are unavailable");
  return *resource_dir / windows_helper_folder_name;
}

Result<records::Manifest> load_windows_helper_payload(const std::filesystem::path& folder) {
  std::ifstream manifest_in(folder / "manifest.json", std::ios::binary);
  std::string bytes;
  if (manifest_in) {
    // One byte past the limit tells an oversized manifest apart.
    bytes.resize(helper_manifest_limit + 1);
    manifest_in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (manifest_in.bad()) return fail("Windows helper manifest is missing");
    bytes.resize(static_cast<std::size_t>(manifest_in.gcount()));
  } else {
    return fail("Windows helper manifest is missing");
  }
  if (bytes.size() > helper_manifest_limit) return fail("Invalid Windows helper manifest");
  auto manifest = records::parse_helper_manifest(bytes);
  if (!manifest) return fail("Invalid Windows helper manifest");
  if (manifest->schema != 2 || manifest->version != windows_helper_version ||
      manifest->files.size() != windows_helper_files.size())
    return fail("Unsupported Windows helper package");
  for (std::string_view name : windows_helper_files) {
    auto entry = manifest->files.find(std::string(name));
    if (entry == manifest->files.end()) return fail("Windows helper payload is incomplete");
    if (!is_lower_hex_64(entry->second)) return fail("Windows helper payload is missing or linked");
    std::filesystem::path file = folder / std::filesystem::path(std::string(name));
    // The file itself, never what a link points at: a link could swap in
    // a program that the digest of the target would not catch later.
    std::error_code ec;
    auto kind = std::filesystem::symlink_status(file, ec);
    if (ec || !std::filesystem::is_regular_file(kind)) return fail("Windows helper payload is missing or linked");
    // A link in a folder on the way (engine/ as a link) counts as linked too.
    auto parent = std::filesystem::symlink_status(file.parent_path(), ec);
    if (ec || std::filesystem::is_symlink(parent)) return fail("Windows helper payload is missing or linked");
    auto in = platform::open_for_reading(file);
    if (!in) return fail("Cannot read Windows helper payload");
    auto digest = platform::file_sha256(in->get());
    if (!digest) return fail("Cannot verify Windows helper payload");
    if (shared::hex_lower(*digest) != entry->second)
      return fail("Windows helper integrity check failed. Update Vontrel.");
  }
  return std::move(*manifest);
}

Result<Json> interpret_windows_helper_reply(const Json& reply) {
  const bool success = reply.is_object() && reply.contains("success") && reply["success"].is_boolean() &&
                       reply["success"].get<bool>();
  if (success) {
    Json status = reply.contains("status") ? reply["status"] : Json();
    if (!status.is_object()) status = Json::object();
    auto protocol = status.find("protocol");
    auto version = status.find("version");
    const bool protocol_ok = protocol != status.end() && protocol->is_number_integer() && *protocol == 1;
    const bool version_ok = version != status.end() && version->is_string() &&
                            version->get<std::string>() == windows_helper_version;
    if (!protocol_ok || !version_ok)
      return fail("The Windows helper version does not match. Close and reopen the helper.");
    Json out = Json::object();
    out["installed"] = status_flag(status, "installed");
    out["trusted"] = status_flag(status, "trusted");
    out["configured"] = status_flag(status, "configured");
    auto enabled = status.find("enabled");
    out["enabled"] = (enabled != status.end() && enabled->is_boolean()) ? *enabled : Json();
    out["connected"] = status_flag(status, "connected");
    out["elevated"] = status_flag(status, "elevated");
    auto message = status.find("message");
    out["relayMessage"] =
        (message != status.end() && message->is_string())
            ? std::string(shared::utf8_prefix(message->get_ref<const std::string&>(), helper_message_chars))
            : std::string();
    return out;
  }
  std::string code;
  if (reply.is_object() && reply.contains("errorCode") && reply["errorCode"].is_string())
    code = reply["errorCode"].get<std::string>();
  if (code == "NOT_CONFIGURED")
    return fail("Remote Helper setup is incomplete. Choose Enable Remote Control in Vontrel.");
  if (code == "DESKTOP_USER_UNAVAILABLE") return fail("Open Vontrel as the same user as the signed-in Windows desktop");
  return fail("The Windows helper did not confirm the request. Open it to check its status.");
}

Result<Json> run_windows_helper_command(const std::filesystem::path& folder, std::string_view command,
                                        const std::optional<Json>& payload, std::chrono::milliseconds reply_limit) {
  if (auto verified = load_windows_helper_payload(folder); !verified) return std::unexpected(verified.error());
  static constexpr std::array<std::string_view, 5> commands = {"status", "enable", "disable", "open", "provision"};
  if (std::find(commands.begin(), commands.end(), command) == commands.end())
    return fail("Invalid Windows helper command");
  Json request = Json::object();
  request["payload"] = payload ? *payload : Json();
  if (command == "open") request["posEdition"] = "vontrel7";
  std::string line = request.dump() + "\n";
  if (line.size() > helper_request_limit) return fail("Windows helper request is too large");

  platform::ProcessSpec invocation;
  invocation.program = folder / windows_helper_program;
  invocation.arguments = {"--command", std::string(command)};
  invocation.input = platform::Stream::pipe;
  invocation.output = platform::Stream::pipe;
  auto child = platform::start_process(invocation);
  if (!child) return fail("Windows helper could not start. Install .NET Framework4.8 and update Vontrel.");
  if (auto sent = child->send_input(line, std::chrono::steady_clock::now() + reply_limit); !sent) {
    return fail(sent.error().step == platform::ExchangeStep::input_missing ? "Windows helper input is unavailable"
                                                                           : "Windows helper input failed");
  }
  // The deadline covers the helper's whole run: one still running then is
  // killed even when it has written a good line already. Of its output no
  // more than one byte past the longest reply is ever taken.
  auto read = child->read_output_line(helper_reply_line_limit + 1, std::chrono::steady_clock::now() + reply_limit,
                                      helper_poll_interval);
  if (!read) {
    switch (read.error().step) {
      case platform::ExchangeStep::output_missing:
        return fail("Windows helper output is unavailable");
      case platform::ExchangeStep::exit_check:
        return fail("Windows helper could not be checked");
      default:
        return fail("Cannot read Windows helper status");
    }
  }
  if (read->timed_out) return fail("Windows helper timed out. Close it and try again.");
  const std::string_view output = read->output;
  if (output.empty() || output.size() > helper_reply_line_limit || output.back() != '\n')
    return fail("Invalid Windows helper status");
  auto reply = records::read_json_text(output);
  if (!reply) return fail("Windows helper could not start. Check .NET Framework4.8 and update Vontrel.");
  return interpret_windows_helper_reply(*reply);
}

Result<void> start_windows_helper_on_launch(const std::filesystem::path& folder) {
  if (auto verified = load_windows_helper_payload(folder); !verified) return std::unexpected(verified.error());
  platform::ProcessSpec invocation;
  invocation.program = folder / windows_helper_program;
  invocation.arguments = {"--pos-startup"};
  auto started = platform::launch_detached(invocation);
  if (!started) return std::unexpected(started.error());
  return {};
}

void spawn_windows_helper_launch(const std::optional<std::filesystem::path>& resource_dir) {
  auto folder = windows_support_folder(resource_dir);
  if (!folder) return;
  // Hashing thirteen files must not hold up the window's start; a failed
  // launch is shown nowhere and changes nothing else.
  std::thread([folder = *folder] { (void)start_windows_helper_on_launch(folder); }).detach();
}

Json windows_helper_not_installed_status() {
  Json out = Json::object();
  out["installed"] = false;
  out["trusted"] = false;
  out["configured"] = false;
  out["enabled"] = nullptr;
  out["relayMessage"] = "Update Vontrel to install its bundled Windows helper.";
  return out;
}

bool windows_helper_manifest_present(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::is_regular_file(folder / "manifest.json", ec);
}

Result<void> validate_windows_enrollment(const Json& enrollment) {
  static constexpr std::array<const char*, 6> keys = {"relayUrl",   "deviceId",  "deviceCredential",
                                                      "capability", "productId", "counterName"};
  if (!enrollment.is_object() || enrollment.size() != keys.size() ||
      !std::all_of(keys.begin(), keys.end(), [&](const char* k) { return enrollment.contains(k); }))
    return fail("Invalid Windows enrollment fields");
  const Json& relay = enrollment["relayUrl"];
  if (!relay.is_string() || relay.get<std::string>() != windows_support_relay_url)
    return fail("Invalid Windows relay enrollment");
  for (const char* key : {"deviceId", "deviceCredential", "capability"}) {
    const Json& value = enrollment[key];
    if (!value.is_string() || !is_lower_hex_64(value.get_ref<const std::string&>()))
      return fail("Invalid Windows enrollment credential");
  }
  for (auto [key, limit] : {std::pair{"productId", std::size_t{80}}, std::pair{"counterName", std::size_t{40}}}) {
    const Json& value = enrollment[key];
    std::string text = value.is_string() ? value.get<std::string>() : std::string();
    std::u32string scalars = shared::utf8_decode(text);
    auto is_control = [](char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); };
    const bool all_blank = shared::trim(text).empty();
    if (text.size() > limit || all_blank || std::any_of(scalars.begin(), scalars.end(), is_control))
      return fail("Invalid saved counter identity");
  }
  return {};
}

Result<void> open_windows_helper_folder(const std::filesystem::path& folder) {
  if (auto verified = load_windows_helper_payload(folder); !verified) return std::unexpected(verified.error());
  if (!platform::open_with_associated_program(folder)) return fail("Cannot open helper source folder");
  return {};
}

}  // namespace vontrel::shell
