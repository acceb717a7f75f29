#pragma once
// Helpers of this folder's tests: workbooks made by openpyxl (the system's
// Python) and workbooks packed by hand from raw parts for what openpyxl
// cannot write, and an application handle whose dialogs and opener the test
// scripts.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/app_handle.hpp"
#include "commands/test_support.hpp"
#include "platform/core/process.hpp"
#include "zip/zip_writer.hpp"

namespace vontrel::import_export::testing {

// Runs a Python script with the system's interpreter; the test fails on a
// non-zero exit, with the script's error output.
inline std::string run_python(const std::string& script, std::vector<std::string> arguments = {}) {
  platform::ProcessSpec invocation{VONTREL_SYSTEM_PYTHON3, {"-c", script}};
  for (auto& a : arguments) invocation.arguments.push_back(std::move(a));
  invocation.output = platform::Stream::pipe;
  invocation.errors = platform::Stream::pipe;
  auto outcome = platform::run_process(invocation);
  if (!outcome) {
    ADD_FAILURE() << outcome.error().message;
    return {};
  }
  EXPECT_EQ(outcome->exit_code, 0) << outcome->errors;
  return outcome->output;
}

// A ZIP archive of the given parts, in order.
inline std::vector<std::uint8_t> packed_parts(const std::vector<std::pair<std::string, std::string>>& parts) {
  zip::ZipWriter writer;
  for (const auto& [name, text] : parts) {
    EXPECT_TRUE(writer.start_entry(name, false, {}));
    EXPECT_TRUE(writer.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    EXPECT_TRUE(writer.finish_entry());
  }
  EXPECT_TRUE(writer.finish());
  return writer.take_bytes();
}

inline constexpr const char* spreadsheet_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A workbook of named sheets with the given worksheet texts (sheetData
// content only, unless it starts with "<?xml"), optional styles part and
// workbookPr attributes.
struct RawSheet {
  RawSheet(std::string sheet_name, std::string xml, std::string sheet_state = {})
      : name(std::move(sheet_name)), sheet_xml(std::move(xml)), state(std::move(sheet_state)) {}
  std::string name;
  std::string sheet_xml;
  std::string state;  // "hidden" for a hidden sheet
};
inline std::vector<std::uint8_t> raw_workbook(const std::vector<RawSheet>& sheets,
                                              const std::optional<std::string>& styles = std::nullopt,
                                              const std::string& workbook_pr = "") {
  std::string workbook = std::string("<?xml version=\"1.0\"?><workbook xmlns=\"") + spreadsheet_ns +
                         "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
  if (!workbook_pr.empty()) workbook += "<workbookPr " + workbook_pr + "/>";
  workbook += "<sheets>";
  std::string rels = "<?xml version=\"1.0\"?><Relationships "
                     "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  std::vector<std::pair<std::string, std::string>> parts;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    workbook += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"" +
                (sheets[i].state.empty() ? "" : " state=\"" + sheets[i].state + "\"") + "/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet" +
            n + ".xml\"/>";
    std::string sheet = sheets[i].sheet_xml;
    if (!sheet.starts_with("<?xml"))
      sheet = std::string("<?xml version=\"1.0\"?><worksheet xmlns=\"") + spreadsheet_ns + "\">" + sheet +
              "</worksheet>";
    parts.emplace_back("xl/worksheets/sheet" + n + ".xml", sheet);
  }
  workbook += "</sheets></workbook>";
  rels += "</Relationships>";
  parts.emplace_back("xl/workbook.xml", workbook);
  parts.emplace_back("xl/_rels/workbook.xml.rels", rels);
  if (styles) parts.emplace_back("xl/styles.xml", *styles);
  return packed_parts(parts);
}

// A styles part whose cell formats use these numFmtIds, with the custom
// formats given as (id, code).
inline std::string raw_styles(const std::vector<std::string>& cell_format_ids,
                              const std::vector<std::pair<std::string, std::string>>& custom = {}) {
  std::string out = std::string("<?xml version=\"1.0\"?><styleSheet xmlns=\"") + spreadsheet_ns + "\"><numFmts>";
  for (const auto& [id, code] : custom) out += "<numFmt numFmtId=\"" + id + "\" formatCode=\"" + code + "\"/>";
  out += "</numFmts><cellStyleXfs><xf numFmtId=\"9\"/></cellStyleXfs><cellXfs>";
  for (const auto& id : cell_format_ids) out += "<xf numFmtId=\"" + id + "\"/>";
  out += "</cellXfs></styleSheet>";
  return out;
}

// Files written while it lives may grow to `bytes` only; a write past it
// fails with EFBIG (the signal that would end the process is ignored).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : previous_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit small = previous_;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  void (*previous_handler_)(int);
  rlimit previous_{};
};

class ScriptedAppHandle final : public commands::AppHandle {
 public:
  void close_second_display_window() override {}
  bool launch_flags_present() const override { return false; }
  void request_exit(int) override {}
  std::optional<std::filesystem::path> resource_dir() const override { return resources; }
  commands::OpenFileDialog& database_file_dialog() override { return open_dialog; }
  std::optional<std::filesystem::path> choose_save_file(std::string_view title,
                                                        const std::vector<commands::FileFilter>& filters,
                                                        std::string_view default_name) override {
    save_titles.emplace_back(title);
    save_filters = filters;
    save_default_names.emplace_back(default_name);
    return save_choice;
  }
  Result<void> open_with_associated_program(const std::filesystem::path& file) override {
    opened.push_back(file);
    if (opener_works) return {};
    return fail("no program for this file");
  }

  std::optional<std::filesystem::path> resources;
  commands::testing::ScriptedDialog open_dialog;
  std::optional<std::filesystem::path> save_choice;
  std::vector<std::string> save_titles;
  std::vector<std::string> save_default_names;
  std::vector<commands::FileFilter> save_filters;
  bool opener_works = false;
  std::vector<std::filesystem::path> opened;
};

}  // namespace vontrel::import_export::testing
