#pragma once
// The package side of a workbook: its ZIP parts streamed through an XML
// reader, with bounds. A workbook of at most 50 MB can inflate to
// gigabytes, so no part is held whole: each is parsed as it inflates, the
// parts other than worksheets stop at a fixed size, and every pass over one
// package stops at a fixed total of inflated bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shared/error.hpp"
#include "zip/zip_reader.hpp"

namespace vontrel::import_export {

// Far above what real workbooks need: a full sheet (100,001 rows by 256
// columns of numbers) inflates to well under a gigabyte.
inline constexpr std::uint64_t package_expansion_limit = std::uint64_t{2} << 30;
// Styles, relationships, the sheet list and the shared strings.
inline constexpr std::uint64_t small_part_limit = std::uint64_t{256} << 20;
// Bytes the XML reader may take in without delivering anything (one start
// tag, one attribute): it holds them all in memory meanwhile and scans them
// again with each block that arrives.
inline constexpr std::uint64_t xml_token_limit = std::uint64_t{4} << 20;

// The local name: what follows the first colon of a qualified name.
std::string_view xml_local_name(std::string_view qualified_name);

// The attributes of one start tag, by their qualified names as written;
// entity and character references resolved.
class XmlAttributes {
 public:
  explicit XmlAttributes(const char** pairs) : pairs_(pairs) {}
  std::optional<std::string_view> find(std::string_view qualified_name) const;
  // The first attribute whose qualified name ends with `suffix`.
  std::optional<std::string_view> find_suffix(std::string_view suffix) const;
  bool empty() const { return pairs_ == nullptr || pairs_[0] == nullptr; }

 private:
  const char** pairs_;
};

// What a scan of one part does with its events. Start tags and
// empty-element tags both arrive as `start`; an empty-element tag is
// followed by its `end`.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(std::string_view local_name, const XmlAttributes& attributes) = 0;
  virtual void end(std::string_view /*local_name*/) {}
  virtual void text(std::string_view /*characters*/) {}
  // Ends the scan after the current event (a limit was met, or the handler
  // found what it needed or a fault of its own).
  void stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }

 private:
  bool stopped_ = false;
};

// An unsigned attribute value: an optional "+" then decimal digits within
// 64 bits; anything else is none.
std::optional<std::uint64_t> xml_unsigned(std::optional<std::string_view> value);

class WorkbookPackage {
 public:
  // The bytes must outlive the package. Fails with the ZIP reader's text.
  static Result<WorkbookPackage> open(std::span<const std::uint8_t> bytes);

  // Streams the part with this exact name through the handler: false when
  // there is no such part. A part that cannot be inflated, or inflates
  // past `part_limit` or the package's total, fails with the ZIP reader's
  // text; malformed XML or text that is not UTF-8 with the XML reader's.
  Result<bool> scan(std::string_view part_name, XmlHandler& handler, std::uint64_t part_limit = small_part_limit);

 private:
  explicit WorkbookPackage(zip::ZipArchive archive) : archive_(std::move(archive)) {}
  zip::ZipArchive archive_;
  std::uint64_t inflated_ = 0;
};

// The part a relationship target names: a target with a leading slash from
// the package root, others from "xl/"; "." segments and empty ones dropped,
// ".." removing the segment before it.
std::string package_part_name(std::string_view target);

}  // namespace vontrel::import_export
