/*
 * Decides whether a server's key is accepted, by comparing it with a JSON file of recorded keys.
 * Each check reads the file anew and either compares the key or adds an entry and writes the file
 * back, so an entry removed by hand counts at the next check. A file that cannot be read or parsed
 * refuses the check.
 */
#include "mall_reporting/sftp_known_hosts.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/core/atomic_file.hpp"
#include "platform/core/files.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/whole_file.hpp"
#include "records/json_text.hpp"
#include "shared/json.hpp"

namespace vontrel::mall_reporting {
namespace {

namespace fs = std::filesystem;

Result<Json> known_keys_read(const fs::path& file) {
  std::error_code ec;
  // Only a file known to be absent reads as an empty list. Treating a failed lookup as empty would
  // let a changed key be recorded as a first one.
  if (!fs::exists(file, ec)) {
    if (ec) return fail(fmt::format("Known server keys {}: {}", file.string(), ec.message()));
    return Json::array();
  }
  auto text = platform::read_whole_file(file, sftp_known_keys_limit);
  if (!text) return fail(fmt::format("Known server keys {} cannot be read: {}", file.string(), text.error().message));
  auto keys = records::read_json_text(*text);
  if (!keys || !keys->is_array()) return fail(fmt::format("Known server keys {} are not a JSON array", file.string()));
  return std::move(*keys);
}

}  // namespace

std::shared_ptr<SftpKnownHostKeys> SftpKnownHostKeys::in_user_data_folder() {
  auto data = platform::user_data_dir();
  // Plain new, because make_shared cannot reach the private constructor.
  if (!data) return std::shared_ptr<SftpKnownHostKeys>(new SftpKnownHostKeys({}, data.error().message));
  return std::make_shared<SftpKnownHostKeys>(*data / "vontrel" / "sftp-known-hosts.json");
}

Result<void> SftpKnownHostKeys::check_or_record(std::string_view host, std::uint16_t port, std::string_view key) {
  if (!unavailable_.empty()) return fail(fmt::format("Known server keys unavailable: {}", unavailable_));
  // Held from the read to the write; otherwise two first uploads could both start from the old
  // list and one entry would be lost.
  const std::lock_guard lock(mutex_);
  auto keys = known_keys_read(file_);
  if (!keys) return std::unexpected(keys.error());
  for (const Json& entry : *keys) {
    // Hosts are compared as text, so a server reached by name and by address has two entries.
    if (!entry.is_object() || entry.value("host", "") != host || entry.value("port", -1) != port) continue;
    if (entry.value("key", "") == key) return {};
    return fail(
        fmt::format("the server's key differs from the key recorded for {} port {} in {}", host, port, file_.string()));
  }
  keys->push_back(Json{{"host", host}, {"port", port}, {"key", key}});
  std::error_code ec;
  ec = platform::create_folders(file_.parent_path());
  if (ec) return fail(fmt::format("Known server keys folder {}: {}", file_.parent_path().string(), ec.message()));
  auto written = platform::write_file_atomically(file_, keys->dump(2) + "\n");
  if (!written) return fail(fmt::format("Known server keys {}: {}", file_.string(), written.error().message));
  return {};
}

}  // namespace vontrel::mall_reporting
