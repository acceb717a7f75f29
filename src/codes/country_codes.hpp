#pragma once
// Turns the free-text state and country fields of bills, customers and the
// company profile into the codes that the tax authority's documents and the
// accounting product expect. Every input gives a code: an unknown state is
// "17", an unknown country Malaysia. Country names are not recognised.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vontrel::einvoice {

// A Malaysian state name ("Pulau Pinang", "KL") or number ("5") to its
// two-digit code; a number of more digits is passed on as it stands.
std::string malaysia_state_code(std::string_view state);

// To the three-letter code. A three-byte text is passed on upper-cased,
// known or not; a two-letter code is looked up; anything else is "MYS".
std::string country_code_alpha3(std::string_view country);

// To the two-letter code. A two-byte text is passed on upper-cased, known or
// not; a three-letter code is looked up; anything else is "MY".
std::string country_code_alpha2(std::string_view country);

struct CountryCodePair {
  std::string alpha3;
  std::string alpha2;
};

// The shipped country table in its stored order (alphabetical by alpha3).
using CountryCodeTable = std::vector<CountryCodePair>;

// The table, parsed on first use and kept, never changed, until the process
// ends. Only the two country converters call it; it is public for tests.
const CountryCodeTable& country_codes_load();

// The stored JSON text of the table, exactly as shipped.
std::string_view country_codes_text();

// Parses the stored text. It is well-formed, so this has no failure path.
CountryCodeTable country_codes_parse();

// Runs a parse once for all callers: the first caller parses, callers that
// arrive meanwhile wait for its result, later callers read it without a lock.
// country_codes_load keeps one of these for the process.
class CountryCodesOnce {
 public:
  explicit CountryCodesOnce(std::function<CountryCodeTable()> parse);
  const CountryCodeTable& get();

 private:
  std::function<CountryCodeTable()> parse_;
  std::once_flag once_;
  std::optional<CountryCodeTable> table_;
};

}  // namespace vontrel::einvoice
