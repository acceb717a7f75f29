/*
 * Makes the target folder ready, then claims a pair of names by creating both files before a byte
 * is written to either. Creating a file is itself the test for a free name, so no separate look
 * comes before it. The key file comes first; when its request file can't be created, the key file
 * is removed again, and a taken name moves the counter on while another error is returned.
 */
#include "payments/h2h_key_files.hpp"

#include <cerrno>
#include <ctime>
#include <limits>
#include <span>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "platform/core/files.hpp"
#include "platform/windows_path.hpp"
#include "shared/utf8.hpp"

namespace vontrel::payments {
namespace fs = std::filesystem;
namespace {

// The match is on the message text, so it holds only while the create calls report a taken name in
// the system's EEXIST wording.
bool h2h_name_taken(const Error& error) { return error.message == platform::system_error_text(EEXIST); }

// Removes a file this call created; the system's text when it stays.
Result<void> h2h_remove_created(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return fail(ec.message());
  return {};
}

// Closing is part of the result, since a system may report a failed write only at close.
Result<void> h2h_write_text(platform::UniqueFd& file, std::string_view text) {
  auto written = platform::write_all(
      file.get(), std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!written) return written;
  return file.close();
}

}  // namespace

bool h2h_folder_is_absolute(std::string_view path, H2hPathStyle style) {
  if (style == H2hPathStyle::windows) return platform::windows_path::is_absolute(path);
  return path.starts_with('/');
}

Result<fs::path> h2h_target_folder(const fs::path& folder, H2hPathStyle style) {
  // Checked before anything is created, so a relative path leaves no folder under the working
  // directory.
  if (!h2h_folder_is_absolute(folder.native(), style))
    return fail("Select an absolute target folder for the H2H key and CSR.");
  std::error_code ec;
  ec = platform::create_folders(folder);
  if (ec) return fail(fmt::format("Unable to create {}: {}", shared::utf8_lossy(folder.native()), ec.message()));
  return folder;
}

std::string h2h_date_text() { return fmt::format("{:%Y-%m-%d}", fmt::localtime(std::time(nullptr))); }

std::string h2h_file_name_form(std::string_view company) {
  std::u32string form;
  // Decoded first, as the control range 127 to 159 would otherwise hit bytes inside UTF-8
  // characters: "À" is C3 80, and hex 80 is 128.
  for (char32_t c : shared::utf8_decode(company)) {
    const bool control = c < 32 || (c >= 127 && c <= 159);
    const bool reserved = c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' ||
                          c == '?' || c == '*';
    form += control || reserved ? U'_' : c;
  }
  // The underscore is stripped too, so a replaced character at an end goes: "?Acme" becomes
  // "_Acme", then "Acme".
  auto strip = [](char32_t c) { return c == U' ' || c == U'.' || c == U'_'; };
  while (!form.empty() && strip(form.back())) form.pop_back();
  std::size_t start = 0;
  while (start < form.size() && strip(form[start])) ++start;
  form.erase(0, start);
  if (form.empty()) return "Company";
  return shared::utf8_encode(form);
}

std::string h2h_pair_name(std::string_view base, std::uint64_t counter) {
  if (counter == 0) return std::string(base);
  return fmt::format("{}_{:03}", base, counter);
}

Result<H2hKeyFilePaths> h2h_key_file_names(const fs::path& folder, std::string_view company, std::string_view date_text,
                                           std::string_view key_pem, std::string_view csr_pem) {
  const std::string base = fmt::format("{}_{}_client", h2h_file_name_form(company), date_text);
  for (std::uint64_t counter = 0; counter < std::numeric_limits<std::uint64_t>::max(); ++counter) {
    const std::string pair = h2h_pair_name(base, counter);
    const H2hKeyFilePaths paths{folder / (pair + ".key"), folder / (pair + ".csr")};
    auto key_file = platform::create_new_owner_only_file(paths.key);
    if (!key_file) {
      // Only a taken name is worth another counter; a missing folder would fail for every one.
      if (h2h_name_taken(key_file.error())) continue;
      return std::unexpected(key_file.error());
    }
    auto csr_file = platform::create_new_file(paths.csr);
    if (!csr_file) {
      key_file->reset();
      auto removed = h2h_remove_created(paths.key);
      if (!h2h_name_taken(csr_file.error())) return std::unexpected(csr_file.error());
      // A failed removal ends the search, or further rounds could each leave an empty key file
      // behind.
      if (!removed) return std::unexpected(removed.error());
      continue;
    }
    auto written = h2h_write_text(*key_file, key_pem);
    // The request text is written only once the key text is written and its file closed.
    if (written) written = h2h_write_text(*csr_file, csr_pem);
    if (!written) {
      key_file->reset();
      csr_file->reset();
      (void)h2h_remove_created(paths.key);
      (void)h2h_remove_created(paths.csr);
      return std::unexpected(written.error());
    }
    return paths;
  }
  return fail("No unused H2H key/CSR filename is available.");
}

}  // namespace vontrel::payments
