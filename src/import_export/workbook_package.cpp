/*
 * Opens a workbook held in memory as a zip archive and streams one named XML part at a time
 * through Expat to a handler. A scan inflates a block straight into the parser's buffer, and the
 * callbacks pass names, attributes and text on until the part ends or the handler asks to stop.
 * The inflated byte count stays in the package across scans, so a package has a total budget
 * besides the limit per part. Free helpers normalise names, numbers and part targets.
 */
#include "import_export/workbook_package.hpp"

#include <expat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace vontrel::import_export {

namespace {

constexpr std::size_t package_read_block = 64 * 1024;

struct ExpatParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

// The callbacks' view of one scan.
struct PartScan {
  XML_Parser parser;
  XmlHandler& handler;
  // Inflated bytes fed since a callback last finished; scan uses it to notice a token that keeps
  // growing inside the parser.
  std::uint64_t fed_since_event = 0;

  void after_event() {
    fed_since_event = 0;
    // XML_FALSE makes the stop final. Expat may still deliver a callback after it, which is why
    // the callbacks test stopped() on entry.
    if (handler.stopped()) XML_StopParser(parser, XML_FALSE);
  }
};

void XMLCALL part_scan_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& scan = *static_cast<PartScan*>(data);
  if (scan.handler.stopped()) return;
  scan.handler.start(xml_local_name(name), XmlAttributes(attributes));
  scan.after_event();
}

void XMLCALL part_scan_end(void* data, const XML_Char* name) {
  auto& scan = *static_cast<PartScan*>(data);
  if (scan.handler.stopped()) return;
  scan.handler.end(xml_local_name(name));
  scan.after_event();
}

// Expat can split one run of text over several calls, for instance at a block boundary, so a
// handler has to join the pieces.
void XMLCALL part_scan_text(void* data, const XML_Char* characters, int length) {
  auto& scan = *static_cast<PartScan*>(data);
  if (scan.handler.stopped()) return;
  scan.handler.text(std::string_view(characters, static_cast<std::size_t>(length)));
  scan.after_event();
}

std::string expat_error_text(XML_Parser parser) {
  // Expat counts columns from 0 but lines from 1, hence the added 1.
  return fmt::format("{} at line {}, column {}", XML_ErrorString(XML_GetErrorCode(parser)),
                     XML_GetCurrentLineNumber(parser), XML_GetCurrentColumnNumber(parser) + 1);
}

}  // namespace

std::string_view xml_local_name(std::string_view qualified_name) {
  const auto colon = qualified_name.find(':');
  return colon == std::string_view::npos ? qualified_name : qualified_name.substr(colon + 1);
}

std::optional<std::string_view> XmlAttributes::find(std::string_view qualified_name) const {
  if (pairs_ == nullptr) return std::nullopt;
  // Expat's array alternates names and values and ends with a null name, hence the step of 2.
  for (const char** at = pairs_; at[0] != nullptr; at += 2)
    if (qualified_name == at[0]) return std::string_view(at[1]);
  return std::nullopt;
}

std::optional<std::string_view> XmlAttributes::find_suffix(std::string_view suffix) const {
  if (pairs_ == nullptr) return std::nullopt;
  for (const char** at = pairs_; at[0] != nullptr; at += 2)
    if (std::string_view(at[0]).ends_with(suffix)) return std::string_view(at[1]);
  return std::nullopt;
}

std::optional<std::uint64_t> xml_unsigned(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view text = *value;
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With number at 1844674407370955161, a digit 5 still
    // fits and gives UINT64_MAX, while a digit 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

Result<WorkbookPackage> WorkbookPackage::open(std::span<const std::uint8_t> bytes) {
  auto archive = zip::ZipArchive::open_memory(bytes);
  if (!archive) return std::unexpected(std::move(archive.error()));
  return WorkbookPackage(std::move(*archive));
}

// Answers false when the package has no such part, and true when the part was parsed to its end or
// the handler stopped early.
Result<bool> WorkbookPackage::scan(std::string_view part_name, XmlHandler& handler, std::uint64_t part_limit) {
  auto index = archive_.locate(part_name);
  if (!index) return false;
  auto entry = archive_.open_entry(*index);
  if (!entry) return std::unexpected(std::move(entry.error()));

  std::unique_ptr<XML_ParserStruct, ExpatParserDeleter> owned(XML_ParserCreate("UTF-8"));
  if (!owned) return fail("Out of memory for the XML reader");
  XML_Parser parser = owned.get();
  PartScan scan{parser, handler};
  XML_SetUserData(parser, &scan);
  XML_SetElementHandler(parser, part_scan_start, part_scan_end);
  XML_SetCharacterDataHandler(parser, part_scan_text);

  std::uint64_t part_inflated = 0;
  while (true) {
    void* buffer = XML_GetBuffer(parser, static_cast<int>(package_read_block));
    if (buffer == nullptr) return fail(expat_error_text(parser));
    auto got = entry->read(std::span(static_cast<std::uint8_t*>(buffer), package_read_block));
    if (!got) return std::unexpected(std::move(got.error()));
    part_inflated += *got;
    inflated_ += *got;
    // Both limits are tested before parsing, so the block that crosses one never reaches the
    // handler.
    if (part_inflated > part_limit) return fail(zip::expansion_limit_text(part_name, part_limit));
    if (inflated_ > package_expansion_limit) return fail(zip::expansion_limit_text(part_name, package_expansion_limit));
    scan.fed_since_event += *got;
    // A read of 0 bytes becomes the final parse call, which lets Expat report elements left open.
    const bool last = *got == 0;
    const XML_Status status = XML_ParseBuffer(parser, static_cast<int>(*got), last ? XML_TRUE : XML_FALSE);
    // Tested before the status, because a stopped parser reports an error although the handler got
    // what it wanted.
    if (handler.stopped()) return true;
    if (status != XML_STATUS_OK) return fail(expat_error_text(parser));
    if (last) return true;
    if (scan.fed_since_event > xml_token_limit)
      return fail(fmt::format("XML token in {} runs past {} bytes", part_name, xml_token_limit));
  }
}

// Relative targets start from "xl/": "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml" and
// "../docProps/app.xml" gives "docProps/app.xml". A leading slash starts from the package root,
// and a ".." with nothing left to remove is ignored.
std::string package_part_name(std::string_view target) {
  std::string joined;
  if (target.starts_with('/')) {
    joined = std::string(target.substr(
        target.find_first_not_of('/') == std::string_view::npos ? target.size() : target.find_first_not_of('/')));
  } else {
    joined = "xl/" + std::string(target);
  }
  // Holds views into joined, which must stay unchanged until the name is put together.
  std::vector<std::string_view> kept;
  std::string_view rest = joined;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string name;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) name += '/';
    name += kept[i];
  }
  return name;
}

}  // namespace vontrel::import_export
