/*
 * Turns a JSON request into a report file on disk, sends it on when the protocol asks for that,
 * and answers with a JSON reply. tenant_report_deliver reads the body, checks folder and name, and
 * hands over to tenant_report_write_ftp, which writes the file, uploads it by FTP and archives it.
 * An SFTP upload follows back in tenant_report_deliver. The file is written before the transfer
 * settings are checked, so a failed upload leaves the report in the export folder. Errors travel
 * as Result values and become replies at the end.
 */
#include "mall_reporting/tenant_report_delivery.hpp"

#include <fmt/format.h>

#include <exception>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/core/files.hpp"
#include "shared/ascii.hpp"
#include "shared/json_fields.hpp"
#include "shared/json_readers.hpp"
#include "shared/json_value_text.hpp"
#include "shared/white_space.hpp"

namespace vontrel::mall_reporting {
namespace {

namespace fs = std::filesystem;

// Lets the readers below treat an absent "file" or "transfer" like one with no members, so they
// need no checks of their own.
const Json& exact_member_or_null(const Json& body, const char* key) {
  // Static because a reference to it is returned; an ordinary local would be gone by then.
  static const Json null_value;
  const Json* found = shared::find_member(body, key);
  return found ? *found : null_value;
}

// The report text reaches the disk and the server byte for byte: a JSON
// string is taken untrimmed (leading blanks and the final line break belong
// to the layouts); other kinds are read as any text member.
std::string report_content(const Json& file) {
  // Only these two spellings are tried for the untrimmed path. A number falls through to the text
  // reader, so 12.5 is written as "12.5".
  const Json* member = shared::find_member(file, "content");
  if (member == nullptr) member = shared::find_member(file, "CONTENT");
  if (member != nullptr && member->is_string()) return member->get<std::string>();
  return shared::json_text_field(file, "content");
}

// Takes a port only from a JSON integer that is not negative. A port given as text, or none at
// all, yields the default for the protocol, which must already be in lower case.
std::uint16_t transfer_port(const Json& transfer, const std::string& protocol) {
  const Json* port = shared::find_member(transfer, "port");
  if (port != nullptr && port->is_number_unsigned()) return static_cast<std::uint16_t>(port->get<std::uint64_t>());
  // Parsed JSON holds non-negative integers as unsigned, but a value built in code from an int is
  // signed. This branch accepts those too.
  if (port != nullptr && port->is_number_integer() && port->get<std::int64_t>() >= 0) {
    return static_cast<std::uint16_t>(port->get<std::int64_t>());
  }
  return protocol == "sftp" ? 22 : 21;
}

// Reads without judging: what is absent becomes an empty text, and the callers decide which fields
// they need.
TenantReportDelivery delivery_read(const Json& body) {
  TenantReportDelivery delivery;
  delivery.report_type = shared::json_text_field(body, "reportType");
  delivery.export_folder = shared::json_text_field(body, "exportFolder");
  const Json& file = exact_member_or_null(body, "file");
  delivery.file_name = shared::json_text_field(file, "name");
  delivery.content = report_content(file);
  const Json& transfer = exact_member_or_null(body, "transfer");
  // Must come before the port, whose default depends on the lower-case protocol: "SFTP" has to be
  // "sftp" by then to get 22.
  delivery.protocol =
      shared::ascii_lower(shared::field_text_or_default(shared::json_text_field(transfer, "protocol"), "none"));
  delivery.server = shared::json_text_field(transfer, "server");
  delivery.port = transfer_port(transfer, delivery.protocol);
  delivery.username = shared::json_text_field(transfer, "username");
  delivery.password = shared::json_text_field(transfer, "password");
  delivery.remote_path = shared::json_text_field(transfer, "remotePath");
  const Json* archive = shared::find_member(transfer, "archiveAfterUpload");
  // Only a JSON true switches archiving on; the text "true" or the number 1 does not.
  delivery.archive_after_upload = archive != nullptr && archive->is_boolean() && archive->get<bool>();
  return delivery;
}

// Used for FTP and SFTP alike. Server and user name must hold more than white space, while the
// password is only tested for being empty.
bool transfer_settings_complete(const TenantReportDelivery& delivery) {
  return !shared::trim(delivery.server).empty() && !shared::trim(delivery.username).empty() &&
         !delivery.password.empty();
}

// Replaces an existing report of the same name. The result of close is returned too, so an error
// that shows up only there is not lost.
Result<void> report_file_write(const fs::path& path, std::string_view content) {
  auto file = platform::create_or_truncate(path);
  if (!file) return std::unexpected(file.error());
  auto written = platform::write_all(file->get(),
                                     std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
  if (!written) return written;
  return file->close();
}

// Moves the uploaded report into "Sent" and returns its new place. An earlier report of the same
// name there is replaced.
Result<fs::path> report_archive(const fs::path& export_folder, const fs::path& report, const std::string& name) {
  const fs::path sent = export_folder / "Sent";
  std::error_code ec;
  ec = platform::create_folders(sent);
  if (ec) return fail(fmt::format("Create Sent folder failed: {}", ec.message()));
  const fs::path archived = sent / name;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // present and is removed.
  if (fs::symlink_status(archived, ec).type() != fs::file_type::not_found && !ec) {
    // remove can return false without an error code, which is why both are tested and the message
    // has a text of its own for that case.
    if (!fs::remove(archived, ec) || ec) {
      return fail(fmt::format("Replace archived report failed: {}",
                              ec ? ec.message() : std::string("the old copy could not be removed")));
    }
  }
  // "Sent" lies inside the export folder, so the move normally stays on one volume, as rename
  // needs.
  fs::rename(report, archived, ec);
  if (ec) return fail(fmt::format("Archive uploaded report failed: {}", ec.message()));
  return archived;
}

// For failures after the name has passed its check: the reply can then name the file, and the
// status is still 200.
TenantSubmitReply delivery_failure(const std::string& file_name, std::string error) {
  return {200, Json{{"ok", false}, {"fileName", file_name}, {"error", std::move(error)}}};
}

}  // namespace

bool is_bare_file_name(std::string_view text) {
  if (shared::trim(text).empty()) return false;
  // Both separators are refused on every platform. Where "\" is an ordinary character, the path
  // comparison below would let it through.
  if (text.find_first_of("/\\") != std::string_view::npos) return false;
  // Drive-relative on the product's home platform: C:r.txt names r.txt on
  // drive C's current folder.
  if (text.size() >= 2 && text[1] == ':') return false;
  // "." and ".." are each their own last component, so the comparison accepts them and they have
  // to be excluded by name.
  return fs::path(text).filename() == fs::path(text) && text != "." && text != "..";
}

Result<DeliveredReport> tenant_report_write_ftp(TenantReportDelivery delivery, const TenantReportOptions& options) {
  const fs::path folder(delivery.export_folder);
  std::error_code ec;
  ec = platform::create_folders(folder);
  if (ec) return fail(fmt::format("Create tenant export folder failed: {}", ec.message()));
  const fs::path report = folder / delivery.file_name;
  // Written before the protocol is looked at, so the report exists locally even when the upload
  // then fails.
  if (auto written = report_file_write(report, delivery.content); !written) {
    return fail(fmt::format("Write tenant report failed: {}", written.error().message));
  }
  DeliveredReport result{report.string(), {}};
  // Other protocols, "sftp" and "ftps" among them, pass by here and leave remote_path empty.
  if (delivery.protocol == "ftp") {
    if (!transfer_settings_complete(delivery)) return fail("Missing FTP settings");
    // Sends the content held in memory and does not read the written file back.
    auto uploaded = ftp_upload_file({delivery.server, delivery.port, delivery.username, delivery.password,
                                     delivery.remote_path, delivery.file_name, delivery.content},
                                    options.ftp_limits);
    if (!uploaded) return std::unexpected(uploaded.error());
    result.remote_path = std::move(*uploaded);
  }
  // A filled remote_path is the sign of a finished FTP upload. With SFTP it is still empty at this
  // point, so such a report is not archived.
  if (delivery.archive_after_upload && !result.remote_path.empty()) {
    auto archived = report_archive(folder, report, delivery.file_name);
    if (!archived) return std::unexpected(archived.error());
    result.local_path = archived->string();
  }
  return result;
}

TenantSubmitReply tenant_report_deliver(const Json& body, const TenantReportOptions& options) {
  TenantReportDelivery delivery = delivery_read(body);
  if (delivery.export_folder.empty() || !is_bare_file_name(delivery.file_name)) {
    return tenant_submit_failure(200, "Invalid tenant export folder or file name");
  }
  // These values are needed after delivery has been moved from, so they are copied out first. The
  // check of the settings is done early for the same reason.
  const std::string report_type = delivery.report_type;
  const std::string file_name = delivery.file_name;
  const std::string protocol = delivery.protocol;
  const bool sftp_settings_complete = transfer_settings_complete(delivery);
  // The content moves into the blocking work; the SFTP upload sends this copy.
  const std::string sftp_content = protocol == "sftp" ? delivery.content : std::string();
  const SftpUpload sftp{delivery.server,
                        delivery.port,
                        delivery.username,
                        delivery.password,
                        delivery.remote_path,
                        delivery.file_name,
                        {}};
  // A placeholder that the try block overwrites; it is declared out here because the result is
  // used after the block.
  Result<DeliveredReport> done = fail("");
  try {
    done = tenant_report_write_ftp(std::move(delivery), options);
  } catch (const std::exception& error) {
    // Exceptions from writing, FTP or archiving give status 500, unlike the failures reported
    // through Result.
    return tenant_submit_failure(500, fmt::format("Tenant report delivery stopped: {}", error.what()));
  }
  if (!done) return delivery_failure(file_name, done.error().message);
  if (protocol == "sftp") {
    // Checked only now, after the write, so incomplete settings still leave the exported file in
    // place.
    if (!sftp_settings_complete) return delivery_failure(file_name, "Missing SFTP settings");
    // Held in a local shared_ptr because the upload takes the store by reference and it must live
    // until the call returns.
    std::shared_ptr<SftpKnownHostKeys> known_keys = options.sftp_known_keys ? options.sftp_known_keys
                                                                            : SftpKnownHostKeys::in_user_data_folder();
    SftpUpload upload = sftp;
    upload.content = sftp_content;
    auto uploaded = tenant_sftp_upload(upload, *known_keys, options.sftp_limits);
    if (!uploaded) return delivery_failure(file_name, uploaded.error().message);
    done->remote_path = std::move(*uploaded);
  }
  // The wording follows remote_path, not the protocol: a request with "ftps" uploads nothing and
  // is answered as "exported".
  std::string message = done->remote_path.empty()
                            ? fmt::format("{} report exported to {}", report_type, done->local_path)
                            : fmt::format("{} report uploaded to {}", report_type, done->remote_path);
  return {200, Json{{"ok", true},
                    {"fileName", file_name},
                    {"localPath", done->local_path},
                    {"remotePath", done->remote_path},
                    {"message", std::move(message)}}};
}

}  // namespace vontrel::mall_reporting
