/*
 * Turns free text into state and country codes by plain equality, after trimming it and folding
 * its ASCII case. States are resolved from a fixed list alone. Countries try a short built-in list
 * first and then a table parsed from JSON that is linked into the program. That parse waits for
 * the first lookup the short list cannot answer, and its one result then serves both directions of
 * conversion.
 */
#include "codes/country_codes.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "shared/ascii.hpp"
#include "shared/json.hpp"
#include "shared/white_space.hpp"

// Linked in from country_codes.json (see this folder's CMakeLists).
extern "C" const unsigned char vontrel_country_codes_json[];
extern "C" const unsigned long long vontrel_country_codes_json_size;

namespace vontrel::einvoice {

namespace {

// Both members view string literals, which live as long as the process. Several names may share
// one code, as "penang" and "pulau pinang" share "07".
struct StateName {
  std::string_view name;
  std::string_view code;
};

// Names as they match: trimmed, lower case, single spaces.
constexpr std::array state_names{
    StateName{"johor", "01"},
    StateName{"kedah", "02"},
    StateName{"kelantan", "03"},
    StateName{"melaka", "04"},
    StateName{"negeri sembilan", "05"},
    StateName{"sembilan", "05"},
    StateName{"pahang", "06"},
    StateName{"penang", "07"},
    StateName{"pulau pinang", "07"},
    StateName{"perak", "08"},
    StateName{"perlis", "09"},
    StateName{"selangor", "10"},
    StateName{"terengganu", "11"},
    StateName{"sabah", "12"},
    StateName{"sarawak", "13"},
    StateName{"kuala lumpur", "14"},
    StateName{"kl", "14"},
    StateName{"labuan", "15"},
    StateName{"putrajaya", "16"},
};
constexpr std::string_view state_unknown = "17";

// The region's common countries, answered without the table (with the
// table's own results).
constexpr std::array<std::pair<std::string_view, std::string_view>, 23> common_countries{{
    {"MY", "MYS"}, {"SG", "SGP"}, {"BN", "BRN"}, {"KH", "KHM"}, {"MM", "MMR"}, {"US", "USA"},
    {"CA", "CAN"}, {"GB", "GBR"}, {"FR", "FRA"}, {"DE", "DEU"}, {"JP", "JPN"}, {"CN", "CHN"},
    {"ID", "IDN"}, {"TH", "THA"}, {"PH", "PHL"}, {"VN", "VNM"}, {"IN", "IND"}, {"AU", "AUS"},
    {"NZ", "NZL"}, {"HK", "HKG"}, {"TW", "TWN"}, {"KR", "KOR"}, {"LA", "LAO"},
}};
// Of those, the ones whose two-letter code is answered without the table.
constexpr std::size_t common_alpha2_answers = 5;

constexpr std::string_view country_default_alpha3 = "MYS";
constexpr std::string_view country_default_alpha2 = "MY";

// all_of holds for an empty range, hence the separate test for empty text.
bool all_ascii_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string malaysia_state_code(std::string_view state) {
  // Only the ends are trimmed, so a name with two inner spaces matches no row below.
  const std::string text = shared::ascii_lower(shared::trim(state));
  if (text.empty()) return std::string(state_unknown);
  for (const StateName& row : state_names)
    if (row.name == text) return std::string(row.code);
  // Only a single digit is padded, so "5" and "05" both give "05".
  if (all_ascii_digits(text)) return text.size() < 2 ? "0" + text : text;
  return std::string(state_unknown);
}

std::string country_code_alpha3(std::string_view country) {
  std::string text = shared::ascii_upper(shared::trim(country));
  if (text.size() == 3) return text;
  if (text.size() == 2) {
    for (const auto& [alpha2, alpha3] : common_countries)
      if (alpha2 == text) return std::string(alpha3);
    // Reached by codes outside the short list, such as "DK". One found in neither place, such as
    // "UK", falls through to the default.
    for (const CountryCodePair& pair : country_codes_load())
      if (pair.alpha2 == text) return pair.alpha3;
  }
  return std::string(country_default_alpha3);
}

std::string country_code_alpha2(std::string_view country) {
  std::string text = shared::ascii_upper(shared::trim(country));
  // The same answer a failed lookup gives, but without parsing the table.
  if (text.empty()) return std::string(country_default_alpha2);
  if (text.size() == 2) return text;
  // Only the first five pairs are tried: "SGP" is answered here, while "USA", the sixth, goes to
  // the table.
  for (std::size_t i = 0; i < common_alpha2_answers; ++i)
    if (common_countries[i].second == text) return std::string(common_countries[i].first);
  const CountryCodeTable& table = country_codes_load();
  const auto found = std::ranges::find(table, text, &CountryCodePair::alpha3);
  return found == table.end() ? std::string(country_default_alpha2) : found->alpha2;
}

std::string_view country_codes_text() {
  // The length comes from the linked size, so the bytes need no terminating zero.
  return {reinterpret_cast<const char*>(vontrel_country_codes_json),
          static_cast<std::size_t>(vontrel_country_codes_json_size)};
}

CountryCodeTable country_codes_parse() {
  const Json stored = Json::parse(country_codes_text());
  CountryCodeTable table;
  table.reserve(stored.size());
  for (const auto& [alpha3, alpha2] : stored.items()) table.push_back({alpha3, alpha2.get<std::string>()});
  return table;
}

const CountryCodeTable& country_codes_load() {
  // Initialising a local static is thread-safe, so concurrent first callers share one guard; the
  // parse itself waits for get().
  static CountryCodesOnce process_table(country_codes_parse);
  return process_table.get();
}

CountryCodesOnce::CountryCodesOnce(std::function<CountryCodeTable()> parse) : parse_(std::move(parse)) {}

const CountryCodeTable& CountryCodesOnce::get() {
  // If the parse throws, call_once leaves the flag unset and the exception reaches the caller, so
  // a later call parses again.
  std::call_once(once_, [this] { table_.emplace(parse_()); });
  return *table_;
}

}  // namespace vontrel::einvoice
