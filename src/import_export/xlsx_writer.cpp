/*
 * Builds a complete one-sheet workbook in memory from headers and JSON rows. The worksheet is
 * composed first, with the shape checked before any XML is written and each text's length as its
 * row is appended, so a refused table never reaches the ZIP writer. The fixed parts are then
 * packed in table order, followed by the worksheet. Those parts name the worksheet's path and tie
 * it to the sheet by relationship id, so the path used when packing has to agree with them.
 */
#include "import_export/xlsx_writer.hpp"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "import_export/cell_reference.hpp"
#include "shared/json_writer.hpp"
#include "shared/utf8.hpp"
#include "shared/xml_text.hpp"
#include "zip/zip_writer.hpp"

namespace vontrel::import_export {

namespace {

// The refusal messages spell these limits out as text, so a change here needs one there too.
constexpr std::size_t written_column_limit = 256;
// Data rows only; the header row comes on top, so the last row number can be 100,001.
constexpr std::size_t written_row_limit = 100'000;
constexpr std::size_t written_cell_limit = 32'767;

// Appends one row with its 1-based number. On failure the output is left with an unfinished row,
// so the caller must discard it.
Result<void> append_row(std::string& out, std::size_t row_number, const Json& values) {
  out += fmt::format("<row r=\"{}\">", row_number);
  std::size_t column = 0;
  for (const Json& value : values) {
    // The column advances before the null check, so a skipped cell still takes its place: in ["A",
    // null, 3] of row 2, the 3 lands in C2. A row of nulls yields an empty row element.
    const std::string reference = column_letters(column++) + std::to_string(row_number);
    if (value.is_null()) continue;
    if (value.is_number()) {
      out += fmt::format("<c r=\"{}\"><v>{}</v></c>", reference, xlsx_number_text(value));
      continue;
    }
    std::string text;
    // Booleans become the words "true" and "false" as text, not boolean cells; arrays and objects
    // become their compact JSON.
    if (value.is_string())
      text = value.get<std::string>();
    else if (value.is_boolean())
      text = value.get<bool>() ? "true" : "false";
    else
      text = shared::to_compact_json(value);
    // Counts characters, not bytes, before escaping and before control characters are dropped. A
    // text of 32,767 letters plus one control character is therefore refused, although what would
    // be written fits.
    if (shared::utf8_count(text) > written_cell_limit) return fail("An Excel cell exceeds 32,767 characters");
    out += "<c r=\"";
    out += reference;
    // Without xml:space="preserve", a reader may strip leading and trailing spaces.
    out += "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">";
    shared::append_xml_text(out, text, {.dropped = shared::XmlDropped::c0_controls});
    out += "</t></is></c>";
  }
  out += "</row>";
  return {};
}

}  // namespace

// The ids and paths here refer to each other: the sheet's r:id must equal the Id in the workbook's
// relationships, whose target is relative to "xl/", and the content types name the same two parts
// by absolute path.
const XlsxFixedPart xlsx_fixed_parts[4] = {
    {"[Content_Types].xml",
     "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
     "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
     "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
     "<Override PartName=\"/xl/workbook.xml\" "
     "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
     "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
     "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>"},
    {"_rels/.rels",
     "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
     "<Relationship Id=\"rId1\" "
     "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
     "Target=\"xl/workbook.xml\"/></Relationships>"},
    {"xl/workbook.xml",
     "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
     "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
     "<sheet name=\"Items\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
    {"xl/_rels/workbook.xml.rels",
     "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
     "<Relationship Id=\"rId1\" "
     "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
     "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
};

std::string xlsx_number_text(const Json& number) {
  // True for signed and unsigned integers alike, so 18446744073709551615 keeps all its digits,
  // which a double could not hold.
  if (number.is_number_integer()) return number.dump();
  return shared::float_text(number.get<double>());
}

Result<std::string> xlsx_worksheet_text(const std::vector<std::string>& headers, const Json& rows) {
  if (headers.empty() || headers.size() > written_column_limit || !rows.is_array() || rows.size() > written_row_limit)
    return fail("Export requires 1\u2013256 columns and at most 100,000 rows");
  // Every row is checked before any output, so a misshapen last row costs no formatting work.
  for (const Json& row : rows)
    if (!row.is_array() || row.size() != headers.size()) return fail("Export row does not match its columns");

  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  Json header_row = Json::array();
  for (const std::string& header : headers) header_row.push_back(header);
  if (auto done = append_row(out, 1, header_row); !done) return std::unexpected(std::move(done.error()));
  // Row 1 is the header, so the first data row is 2.
  std::size_t row_number = 2;
  for (const Json& row : rows)
    if (auto done = append_row(out, row_number++, row); !done) return std::unexpected(std::move(done.error()));
  out += "</sheetData></worksheet>";
  return out;
}

Result<std::vector<std::uint8_t>> xlsx_workbook_write(const std::vector<std::string>& headers, const Json& rows) {
  auto sheet = xlsx_worksheet_text(headers, rows);
  if (!sheet) return std::unexpected(std::move(sheet.error()));
  // Taken once, so all five entries carry the same time.
  const zip::DosDateTime now = zip::dos_date_time_utc(std::chrono::system_clock::now());
  zip::ZipWriter writer;
  // One entry has to be finished before the next one starts; the first failing step ends the
  // packing and its error is passed on.
  auto pack = [&](std::string_view name, std::string_view text) -> Result<void> {
    if (auto done = writer.start_entry(name, false, now); !done) return done;
    if (auto done = writer.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())); !done)
      return done;
    return writer.finish_entry();
  };
  for (const XlsxFixedPart& part : xlsx_fixed_parts)
    if (auto done = pack(part.name, part.text); !done) return std::unexpected(std::move(done.error()));
  if (auto done = pack("xl/worksheets/sheet1.xml", *sheet); !done) return std::unexpected(std::move(done.error()));
  // The archive must be finished before its bytes are taken, since a ZIP's central directory
  // follows the last entry.
  if (auto done = writer.finish(); !done) return std::unexpected(std::move(done.error()));
  return writer.take_bytes();
}

}  // namespace vontrel::import_export
