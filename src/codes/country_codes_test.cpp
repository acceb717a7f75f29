/*
 * Checks the converters against worked examples, the linked table against the system's ISO 3166-1
 * list plus a set of extra codes, and the parse-once guard with two threads. The converters and
 * the loader share one table per process, so whichever test needs it first causes the parse. The
 * number of parses is therefore counted on a separate guard with its own parse function.
 */
#include "codes/country_codes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <latch>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

namespace vontrel::einvoice {
namespace {

// The converters return std::string, so comparing a result with these pointers compares the text,
// not the addresses.
struct Conversion {
  const char* input;
  const char* expected;
};

TEST(MalaysiaStateCode, NamesNumbersAndEverythingElse) {
  // The no-break space before "johor" shows that trimming goes beyond ASCII blanks. Names must
  // match whole, so "W.P. Kuala Lumpur" is unknown although "Kuala Lumpur" is not.
  const Conversion cases[] = {
      {"Selangor ", "10"},
      {"SELANGOR", "10"},
      {"Kuala Lumpur", "14"},
      {"KL", "14"},
      {"Pulau Pinang", "07"},
      {"Penang", "07"},
      {"Negeri Sembilan", "05"},
      {"Sembilan", "05"},
      {"\u00a0johor\t", "01"},
      {"Putrajaya", "16"},
      {"Labuan", "15"},
      {"Terengganu", "11"},
      {"W.P. Kuala Lumpur", "17"},
      {"Wilayah Persekutuan Kuala Lumpur", "17"},
      {"N. Sembilan", "17"},
      {"Negeri  Sembilan", "17"},
      {"5", "05"},
      {"05", "05"},
      {"123", "123"},
      {"", "17"},
      {"   ", "17"},
      {"+5", "17"},
      {"-5", "17"},
      {"5.0", "17"},
      {"Singapore", "17"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(malaysia_state_code(input), expected) << "state \"" << input << "\"";
}

TEST(CountryCodeAlpha3, TheConverterExamples) {
  // "uk" is looked up and missed, because the United Kingdom is listed under GB, while "abc"
  // passes on its length alone. The last row shows that upper-casing leaves non-ASCII letters as
  // they are.
  const Conversion cases[] = {
      {"my", "MYS"},
      {"dk", "DNK"},
      {"xk", "XKK"},
      {"an", "ANT"},
      {"uk", "MYS"},
      {"Malaysia", "MYS"},
      {"abc", "ABC"},
      {"", "MYS"},
      {" sg ", "SGP"},
      {"gb", "GBR"},
      {"cs", "SCG"},
      {"zz", "ZZZ"},
      {"mys", "MYS"},
      {"M", "MYS"},
      // Lengths count bytes: "é" is two bytes, "és" three.
      {"\u00e9", "MYS"},
      {"\u00e9s", "\u00e9S"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(country_code_alpha3(input), expected) << "country \"" << input << "\"";
}

TEST(CountryCodeAlpha2, TheConverterExamples) {
  // The roles swap here: "uk" passes on its length, while "abc" is looked up, missed and answered
  // with the default.
  const Conversion cases[] = {
      {"mys", "MY"}, {"dnk", "DK"}, {"scg", "CS"},  {"uk", "UK"},  {"zz", "ZZ"},  {"Singapore", "MY"}, {"abc", "MY"},
      {"", "MY"},    {" \t", "MY"}, {"sgp ", "SG"}, {"xkk", "XK"}, {"gbr", "GB"}, {"DE", "DE"},        {"M", "MY"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(country_code_alpha2(input), expected) << "country \"" << input << "\"";
}

// The region's common codes are answered without the table; the answers must
// still be the table's own.
TEST(CountryCodes, ShortcutAnswersAgreeWithTheTable) {
  const CountryCodeTable& table = country_codes_load();
  // Repeats the codes of the shortcut list, which is private to the converters' source, so a
  // country added there must be added here to be checked.
  for (const char* alpha2 : {"MY", "SG", "BN", "KH", "MM", "US", "CA", "GB", "FR", "DE", "JP", "CN",
                             "ID", "TH", "PH", "VN", "IN", "AU", "NZ", "HK", "TW", "KR", "LA"}) {
    const auto pair = std::ranges::find(table, std::string(alpha2), &CountryCodePair::alpha2);
    // Must stop the test on a miss, since the lines below dereference the iterator.
    ASSERT_NE(pair, table.end()) << alpha2;
    EXPECT_EQ(country_code_alpha3(alpha2), pair->alpha3);
    // The way back uses the shortcut for the first five codes and the table for the others, so
    // "US" gives "USA" from the shortcut but returns through the table.
    EXPECT_EQ(country_code_alpha2(pair->alpha3), alpha2);
  }
}

TEST(CountryCodes, TableIsIsoPlusReservedAndUserAssignedCodes) {
  std::ifstream iso_file("/usr/share/iso-codes/json/iso_3166-1.json");
  ASSERT_TRUE(iso_file) << "the iso-codes package is needed";
  const auto iso = nlohmann::json::parse(iso_file).at("3166-1");

  std::map<std::string, std::string> expected;
  for (const auto& country : iso)
    expected.emplace(country.at("alpha_3").get<std::string>(), country.at("alpha_2").get<std::string>());
  ASSERT_EQ(expected.size(), 249u);
  const std::map<std::string, std::string> reserved{{"ANT", "AN"}, {"ASC", "AC"}, {"BUR", "BU"}, {"CPT", "CP"},
                                                    {"DDR", "DD"}, {"DGA", "DG"}, {"FXX", "FX"}, {"NTZ", "NT"},
                                                    {"SCG", "CS"}, {"SUN", "SU"}, {"TAA", "TA"}, {"TMP", "TP"},
                                                    {"YMD", "YD"}, {"YUG", "YU"}, {"ZAR", "ZR"}};
  // insert and emplace keep an existing key, so a code that overlapped the ISO list would leave
  // the total below 306.
  expected.insert(reserved.begin(), reserved.end());
  std::vector<std::string> user_assigned{"AA", "ZZ"};
  for (char c = 'M'; c <= 'Z'; ++c) user_assigned.push_back(std::string("Q") + c);
  for (char c = 'A'; c <= 'Z'; ++c) user_assigned.push_back(std::string("X") + c);
  // The three-letter form repeats the last letter: "QM" gives "QMM" and "AA" gives "AAA".
  for (const std::string& alpha2 : user_assigned) expected.emplace(alpha2 + alpha2.back(), alpha2);
  // 249 ISO codes, 15 reserved ones and 42 user-assigned ones (2 + 14 + 26).
  ASSERT_EQ(expected.size(), 306u);

  const CountryCodeTable& table = country_codes_load();
  std::map<std::string, std::string> loaded;
  std::set<std::string> values;
  for (const CountryCodePair& pair : table) {
    loaded.emplace(pair.alpha3, pair.alpha2);
    values.insert(pair.alpha2);
  }
  // The map drops a repeated key, so the table's own size is checked as well.
  EXPECT_EQ(table.size(), 306u);
  EXPECT_EQ(loaded, expected);
  EXPECT_EQ(values.size(), table.size()) << "no two keys may share a value";
  EXPECT_TRUE(std::ranges::is_sorted(table, {}, &CountryCodePair::alpha3));
}

TEST(CountryCodes, StoredTextIsTwoSpaceIndentedWithCrLf) {
  const std::string_view text = country_codes_text();
  EXPECT_TRUE(text.starts_with("{\r\n  \"AAA\": \"AA\",\r\n")) << text.substr(0, 40);
  EXPECT_TRUE(text.ends_with("  \"ZZZ\": \"ZZ\"\r\n}\r\n"));
  EXPECT_EQ(text.find("\n\n"), std::string_view::npos);
}

// Comparing addresses shows that both calls return one object, not two equal copies.
TEST(CountryCodes, LoadGivesTheSameTableEveryTime) { EXPECT_EQ(&country_codes_load(), &country_codes_load()); }

// Several first users at once: one parses, the others wait for its table.
TEST(CountryCodes, ConcurrentFirstUsersParseOnce) {
  std::atomic<int> parses{0};
  std::latch parsing_started(1);
  CountryCodesOnce once([&] {
    ++parses;
    parsing_started.count_down();
    // Keep the parse open until the second caller has surely arrived at the
    // guard; yielding bounds nothing, it only widens the window.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    return country_codes_parse();
  });
  // Each thread writes only its own slot, and the joins come before the reads, so the slots need
  // no lock.
  const CountryCodeTable* seen[2] = {};
  std::latch start(2);
  std::thread first([&] {
    start.arrive_and_wait();
    seen[0] = &once.get();
  });
  std::thread second([&] {
    start.arrive_and_wait();
    // Holds this thread back until the other is inside the parse, so its get() cannot be the call
    // that starts it.
    parsing_started.wait();
    seen[1] = &once.get();
  });
  first.join();
  second.join();
  EXPECT_EQ(parses.load(), 1);
  EXPECT_EQ(seen[0], seen[1]);
  // Two slots left null would pass the comparison above, and the next line dereferences this one.
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0]->size(), 306u);
}

// Two threads converting as the process's first users of the table.
TEST(CountryCodes, ConcurrentConversionsAgree) {
  std::string results[2];
  std::latch start(2);
  std::thread first([&] {
    start.arrive_and_wait();
    // Neither "dk" nor "dnk" has a shortcut, so both conversions read the table. If an earlier
    // test in the same process has loaded it, only concurrent reading is exercised.
    results[0] = country_code_alpha3("dk") + country_code_alpha2("dnk");
  });
  std::thread second([&] {
    start.arrive_and_wait();
    results[1] = country_code_alpha3("dk") + country_code_alpha2("dnk");
  });
  first.join();
  second.join();
  EXPECT_EQ(results[0], "DNKDK");
  EXPECT_EQ(results[1], "DNKDK");
}

}  // namespace
}  // namespace vontrel::einvoice
