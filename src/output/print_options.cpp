/*
 * Reads loosely typed JSON into print requests and settings, and settings into spooler options. A
 * route body first becomes a request whose `opts` object has a fixed set of keys;
 * `read_print_settings` later picks the typed settings out of such an object, and `job_options`
 * writes them as name and value pairs. Values of the wrong type are not errors at any stage: they
 * count as an empty text or as no setting.
 */
#include "output/print_options.hpp"

#include <limits>
#include <string_view>

#include "output/paper_kinds.hpp"

namespace vontrel::output {
namespace {

// Accepts 1 up to the highest signed 64-bit value, as a JSON integer or as digits. Fractional
// numbers (even 9.0), booleans and null give none.
std::optional<std::int64_t> paper_kind_of(const Json& value) {
  constexpr auto highest = std::numeric_limits<std::int64_t>::max();
  if (value.is_number_integer()) {
    // The JSON library keeps unsigned integers as a type of their own. They are compared as
    // unsigned before the cast, because a value above the signed maximum would turn negative.
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number == 0 || number > static_cast<std::uint64_t>(highest)) return std::nullopt;
      return static_cast<std::int64_t>(number);
    }
    const auto number = value.get<std::int64_t>();
    if (number < 1) return std::nullopt;
    return number;
  }
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Catches both an empty text and a lone "+". In "++9" the second sign fails the digit test
  // below.
  if (text.empty()) return std::nullopt;
  std::int64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests for overflow before multiplying, as signed overflow is undefined. With
    // 922337203685477580 read so far, a 7 still fits and gives the maximum, while an 8 lowers the
    // limit to 922337203685477579 and is refused.
    if (number > (highest - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  // Zero is tested after the loop so that "000" is refused too, while "009" gives 9.
  if (number == 0) return std::nullopt;
  return number;
}

std::string text_member(const Json& body, const char* key) {
  auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

// Unlike `text_member`, this keeps "no text given" apart from an empty text.
std::optional<std::string> optional_text_member(const Json& body, const char* key) {
  auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The text of `preferred` when the body has that key at all, else of
// `other`.
std::string preferred_text(const Json& body, const char* preferred, const char* other) {
  // Presence alone decides: with a number under the preferred key the result is empty, and the
  // other key is not consulted.
  return text_member(body, body.contains(preferred) ? preferred : other);
}

}  // namespace

PdfPrintSettings read_print_settings(const std::optional<Json>& opts) {
  PdfPrintSettings settings;
  if (!opts || !opts->is_object()) return settings;
  if (auto scale = opts->find("scale"); scale != opts->end())
    settings.no_scale = scale->is_string() && scale->get_ref<const std::string&>() == "noscale";
  if (auto rotation = opts->find("disableAutoRotation"); rotation != opts->end())
    settings.keep_orientation = rotation->is_boolean() && rotation->get<bool>();
  if (auto kind = opts->find("paperKind"); kind != opts->end()) settings.paper_kind = paper_kind_of(*kind);
  return settings;
}

std::vector<platform::JobOption> job_options(const PdfPrintSettings& settings) {
  std::vector<platform::JobOption> options;
  if (settings.no_scale) options.push_back({"print-scaling", "none"});
  if (settings.keep_orientation) options.push_back({"nopdfAutoRotate", "true"});
  // A kind the table lacks, such as 42, adds no media option and raises no error.
  if (settings.paper_kind)
    if (auto media = media_of_paper_kind(*settings.paper_kind)) options.push_back({"media", std::string(*media)});
  return options;
}

records::PrintPdfRequest print_request_from_body(const Json& body) {
  records::PrintPdfRequest request;
  if (!body.is_object()) {
    // The same four keys as in the object case below, so readers of `opts` meet one shape either
    // way.
    request.opts = Json{{"scale", ""}, {"paperKind", nullptr}, {"disableAutoRotation", nullptr}, {"fileName", nullptr}};
    return request;
  }
  request.pdfBase64 = preferred_text(body, "pdf", "pdfBase64");
  request.printer = optional_text_member(body, "printer");
  // The size keys count by being there, even with a null value; the sizes themselves are not
  // passed on.
  const bool no_scale = text_member(body, "scale") == "noscale" || body.contains("widthMm") ||
                        body.contains("heightMm");
  // Missing keys are filled with null, which the readers of `opts` treat like an absent setting.
  const auto copied = [&body](const char* key) { return body.contains(key) ? body.at(key) : Json(nullptr); };
  Json opts = Json::object();
  // The empty text means normal scaling, since `read_print_settings` reacts to "noscale" alone.
  opts["scale"] = no_scale ? "noscale" : "";
  opts["paperKind"] = copied("paperKind");
  opts["disableAutoRotation"] = copied("disableAutoRotation");
  opts["fileName"] = copied("fileName");
  request.opts = std::move(opts);
  return request;
}

records::PrintRawRequest raw_request_from_body(const Json& body) {
  records::PrintRawRequest request;
  if (!body.is_object()) return request;
  request.dataBase64 = preferred_text(body, "data", "dataBase64");
  request.printer = optional_text_member(body, "printer");
  request.docName = optional_text_member(body, "docName");
  return request;
}

}  // namespace vontrel::output
