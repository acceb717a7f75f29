/*
 * Prepares a WhatsApp send before any browser traffic: it decodes and checks the PDF and request,
 * takes the lock file, reads the browser's port file and writes the PDF into a private temporary
 * folder. The checks on the request come first, so a bad one touches no file. The lock comes
 * before the port file and the folder, so one sender at a time gets that far. The result owns both
 * lock and folder, and dropping it, on success or on a late failure, gives both back.
 */
#include "output/whatsapp_preparation.hpp"

#include <array>
#include <charconv>

#include "platform/core/files.hpp"
#include "platform/core/temp_files.hpp"
#include "platform/core/whole_file.hpp"
#include "shared/ascii.hpp"
#include "shared/base64.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::output {

namespace fs = std::filesystem;

PreparedWhatsappSend::PreparedWhatsappSend(platform::UniqueFd lock_file, fs::path temporary_folder, fs::path pdf_path,
                                           std::string endpoint, WhatsappSendRequest request)
    : lock_file_(std::move(lock_file)),
      temporary_folder_(std::move(temporary_folder)),
      pdf_path_(std::move(pdf_path)),
      endpoint_(std::move(endpoint)),
      request_(std::move(request)) {}

// The folder path is exchanged for an empty one because a moved-from path has no guaranteed value;
// the empty path tells the source's destructor to delete nothing.
PreparedWhatsappSend::PreparedWhatsappSend(PreparedWhatsappSend&& other) noexcept
    : lock_file_(std::move(other.lock_file_)),
      temporary_folder_(std::exchange(other.temporary_folder_, {})),
      pdf_path_(std::move(other.pdf_path_)),
      endpoint_(std::move(other.endpoint_)),
      request_(std::move(other.request_)) {}

// The folder goes before the lock is released, so the next sender starts only after this one's
// removal attempt.
PreparedWhatsappSend::~PreparedWhatsappSend() {
  if (!temporary_folder_.empty()) (void)platform::remove_folder_tree(temporary_folder_);
  lock_file_.reset();
}

namespace {

constexpr std::string_view whatsapp_phone_text = "Enter a valid phone number with country code.";
constexpr std::string_view whatsapp_filename_text =
    "Use a valid PDF filename without folders or special path characters.";
constexpr std::string_view whatsapp_pdf_text = "The attachment must be a PDF smaller than 20 MB.";

// The length test comes first, so front() is never called on an empty text.
bool whatsapp_phone_valid(std::string_view phone) {
  if (phone.size() < 8 || phone.size() > 15 || phone.front() == '0') return false;
  for (char c : phone)
    if (c < '0' || c > '9') return false;
  return true;
}

// Expects the stem in upper case. COM and LPT count only with one digit from 1 to 9, so COM0 and
// CONSOLE pass.
bool whatsapp_is_device_name(std::string_view stem) {
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  for (auto name : plain)
    if (stem == name) return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

bool whatsapp_filename_valid(std::string_view filename) {
  // The stem ends at the first dot, not the last: "Com1.part.pdf" gives COM1 and is refused.
  const std::string stem = shared::ascii_upper(filename.substr(0, filename.find('.')));
  if (filename.empty() || filename.size() > 200) return false;
  if (!shared::ascii_lower(filename).ends_with(".pdf")) return false;
  if (whatsapp_is_device_name(stem)) return false;
  if (has_invalid_filename_char(filename)) return false;
  // Refuses ".pdf" itself, which passes the ending check with an empty stem.
  return !filename.starts_with('.');
}

// The browser writes its port and its browser path, two short lines; a
// larger file is none of its.
constexpr std::size_t devtools_port_file_limit = 4096;

// A missing, oversized or non-UTF-8 file gives the same empty result, so the caller has one
// message for all of them.
std::optional<std::string> whatsapp_read_utf8_file(const fs::path& path) {
  auto text = platform::read_whole_file(path, devtools_port_file_limit);
  if (!text || !shared::utf8_is_valid(*text)) return std::nullopt;
  return std::move(*text);
}

// One line at a time; a carriage return before the line feed belongs to
// the line end.
std::string_view whatsapp_take_line(std::string_view& text) {
  // Without a line feed the rest of the text is the line, and the next call returns an empty one.
  const auto end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool whatsapp_browser_path_valid(std::string_view path) {
  constexpr std::string_view prefix = "/devtools/browser/";
  if (!path.starts_with(prefix) || path.size() == prefix.size()) return false;
  for (char c : path.substr(prefix.size()))
    if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9') && c != '-') return false;
  return true;
}

}  // namespace

// Works on decoded characters, so U+0085 (bytes C2 85) is found, while the same byte 85 inside
// another character is not mistaken for a control.
bool has_invalid_filename_char(std::string_view text) {
  static constexpr std::string_view reserved = "<>:\"/\\|?*";
  while (!text.empty()) {
    const auto step = shared::utf8_step(text);
    const char32_t c = step.scalar;
    if (step.valid && (c <= 0x1F || (c >= 0x7F && c <= 0x9F))) return true;
    // The limit of 0x80 must come before the cast: U+013C cut to one byte would be 0x3C, the "<"
    // sign.
    if (step.valid && c < 0x80 && reserved.find(static_cast<char>(c)) != std::string_view::npos) return true;
    text.remove_prefix(step.length);
  }
  return false;
}

Result<void> whatsapp_validate_request(std::string_view phone, std::string_view filename, std::string_view pdf) {
  if (!whatsapp_phone_valid(phone)) return fail(std::string(whatsapp_phone_text));
  if (!whatsapp_filename_valid(filename)) return fail(std::string(whatsapp_filename_text));
  if (pdf.size() < 5 || pdf.size() > whatsapp_pdf_limit || !pdf.starts_with("%PDF-"))
    return fail(std::string(whatsapp_pdf_text));
  return {};
}

Result<std::string> whatsapp_devtools_endpoint(std::string_view file_text) {
  const std::string_view port_line = shared::trim(whatsapp_take_line(file_text));
  const std::string_view path = shared::trim(whatsapp_take_line(file_text));
  // from_chars takes no plus sign, so one is removed here; a second, as in "++1", is refused.
  std::string_view digits = port_line;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint16_t port = 0;
  // The 16-bit type sets the upper limit: 65536 is reported as out of range. "92a2" stops at the
  // letter, short of the end.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || digits.front() == '+' || digits.front() == '-' || error != std::errc() ||
      end != digits.data() + digits.size())
    return fail("Invalid Chrome debugging port.");
  if (port == 0 || !whatsapp_browser_path_valid(path)) return fail("Invalid Chrome debugging endpoint.");
  return "ws://127.0.0.1:" + std::to_string(port) + std::string(path);
}

Result<PreparedWhatsappSend> whatsapp_chrome_session(const WhatsappSendRequest& request, std::string_view pdf_base64,
                                                     const WhatsappPlaces& places) {
  // Checked before decoding to bound the memory used. A PDF of exactly 20,971,520 bytes encodes to
  // 27,962,028 characters, so this limit never refuses one of allowed size.
  if (pdf_base64.size() > whatsapp_base64_limit) return fail("The PDF is larger than 20 MB.");
  auto pdf = shared::base64_decode(pdf_base64);
  if (!pdf) return fail("Could not decode the PDF.");
  if (auto valid = whatsapp_validate_request(request.phone, request.filename, *pdf); !valid)
    return std::unexpected(valid.error());

  const std::string lock_text = "Another app is sending through Remote Chrome. Wait for it to finish.";
  if (!places.lock_folder) return fail(lock_text);
  auto lock_file = platform::open_exclusive_lock_file(*places.lock_folder / whatsapp_lock_file_name);
  if (!lock_file) return fail(lock_text);

  // From here on, returning drops the lock file handle and so releases it.
  if (!places.chrome_user_data_dir) return fail(std::string(whatsapp_profile_unavailable_text));
  auto file_text = whatsapp_read_utf8_file(*places.chrome_user_data_dir / devtools_active_port_name);
  if (!file_text)
    return fail(
        "Enable Allow remote debugging for this browser instance at chrome://inspect/#remote-debugging, and keep "
        "Chrome open.");
  auto endpoint = whatsapp_devtools_endpoint(*file_text);
  if (!endpoint) return std::unexpected(endpoint.error());

  auto folder = platform::create_private_temp_folder(".tmp");
  if (!folder) return std::unexpected(folder.error());
  // The checked name has no separators, so the file stays directly inside the folder.
  fs::path pdf_path = *folder / request.filename;
  // Owning the folder from here deletes it again when the write fails.
  PreparedWhatsappSend prepared(std::move(*lock_file), *folder, pdf_path, std::move(*endpoint), request);
  auto created = platform::create_new_owner_only_file(pdf_path);
  if (!created) return std::unexpected(created.error());
  auto written = platform::write_all(created->get(),
                                     std::span(reinterpret_cast<const std::uint8_t*>(pdf->data()), pdf->size()));
  // Closed here and not by the destructor, so that a failing close is reported and the file is
  // finished before the browser opens it.
  if (written) written = created->close();
  if (!written) return std::unexpected(written.error());
  return prepared;
}

}  // namespace vontrel::output
