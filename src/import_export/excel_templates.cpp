/*
 * Maps an import mode to a template file name and hands that template to the user. The copy
 * function offers the installed file to the caller's opener first; only when that answers with an
 * error does it read the template into memory, ask for Downloads and write the bytes there under
 * the first free name. The result tells which of the two happened, and the JSON function turns it
 * into an object for the caller.
 */
#include "import_export/excel_templates.hpp"

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/core/files.hpp"
#include "shared/utf8.hpp"

namespace vontrel::import_export {

namespace fs = std::filesystem;

namespace {

Result<std::vector<std::uint8_t>> read_template_bytes(const fs::path& path) {
  auto file = platform::open_for_reading(path);
  if (!file) return std::unexpected(std::move(file.error()));
  std::vector<std::uint8_t> bytes;
  std::uint8_t block[64 * 1024];
  // A block that comes back short ends the loop, so a template of exactly 65536 bytes takes a
  // second read that yields 0.
  while (true) {
    auto got = platform::read_full(file->get(), block);
    if (!got) return std::unexpected(std::move(got.error()));
    bytes.insert(bytes.end(), block, block + *got);
    if (*got < sizeof block) return bytes;
  }
}

std::string lossy_path_text(const fs::path& path) { return shared::utf8_lossy(path.native()); }

}  // namespace

Json excel_template_result_json(const ExcelTemplateSaveResult& result) {
  Json out = Json::object();
  out["saved"] = result.saved;
  out["filename"] = result.filename;
  out["path"] = result.path;
  return out;
}

Result<std::string> excel_template_name(std::string_view mode) {
  static constexpr std::pair<std::string_view, std::string_view> templates[] = {
      {"items", "StockList.xlsx"},        {"prices", "PricetagList.xlsx"},    {"balance", "Stocklist_QOH.xlsx"},
      {"customers", "CustomerList.xlsx"}, {"suppliers", "SupplierList.xlsx"},
  };
  for (const auto& [kind, file] : templates)
    if (kind == mode) return std::string(file);
  return fail("Unknown Excel import template");
}

Result<ExcelTemplateSaveResult> excel_template_copy(const fs::path& template_path,
                                                    const ExcelTemplateServices& services) {
  std::error_code ec;
  // With an error code passed in, a missing path or a folder gives false here instead of an
  // exception.
  if (!fs::is_regular_file(template_path, ec)) return fail("Excel template is missing from the installation");
  const std::string file_name = template_path.filename().native();
  // The name goes into the result as it stands, so it must be valid UTF-8; only the path is
  // converted with loss.
  if (file_name.empty() || !shared::utf8_is_valid(file_name)) return fail("Invalid template filename");

  if (services.open(template_path)) return ExcelTemplateSaveResult{false, file_name, lossy_path_text(template_path)};

  // Read before Downloads is touched, so an unreadable template leaves no folder or empty file
  // behind.
  auto bytes = read_template_bytes(template_path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto downloads = services.downloads();
  if (!downloads) return fail("unknown path");
  ec = platform::create_folders(*downloads);
  if (ec) return fail(ec.message());
  const std::string stem = template_path.stem().native();
  if (!shared::utf8_is_valid(stem)) return fail("Invalid template filename");

  // The error is told apart by its text alone, so this works only while create_new_file reports
  // the bare system text for EEXIST; with any prefix, a taken name would end the search as a
  // failure.
  const std::string name_taken = platform::system_error_text(EEXIST);
  // 0 stands for the plain name; 1 gives "StockList (1).xlsx", and so on up to 9999.
  for (int n = 0; n <= 9999; ++n) {
    const std::string candidate = n == 0 ? file_name : fmt::format("{} ({}).xlsx", stem, n);
    const fs::path target = *downloads / candidate;
    auto file = platform::create_new_file(target);
    if (!file) {
      if (file.error().message == name_taken) continue;
      return fail(fmt::format("Unable to save template in Downloads: {}", file.error().message));
    }
    if (auto written = platform::write_all(file->get(), *bytes); !written)
      return fail(fmt::format("Unable to save template: {}", written.error().message));
    // Some write errors surface only on closing, so the copy counts as saved after this succeeds.
    if (auto closed = file->close(); !closed)
      return fail(fmt::format("Unable to save template: {}", closed.error().message));
    return ExcelTemplateSaveResult{true, candidate, lossy_path_text(target)};
  }
  return fail("Too many template copies in Downloads");
}

}  // namespace vontrel::import_export
