#pragma once
// Keys written into IN lists of statements: Firebird takes at most 1,500
// values in one list, and a long bill's take-back names tens of thousands
// of keys (its stock movements), so every list is cut into batches, each
// run as a statement of its own.
//
//   for (const std::string& list : in_list_batches(keys)) run("... IN (" + list + ")");
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vontrel::accounting {

// At most this many values in one IN list.
inline constexpr std::size_t in_list_most_values = 1000;

// The keys in order, in lists of at most `most` keys each written in decimal
// and joined by "," without spaces ("1,2,-3"); no list at all for no keys.
// `most` must be at least 1.
std::vector<std::string> in_list_batches(std::span<const std::int64_t> keys, std::size_t most = in_list_most_values);
// The same for texts, each written as a quoted literal (sql_quote).
std::vector<std::string> in_list_text_batches(std::span<const std::string> texts,
                                              std::size_t most = in_list_most_values);

}  // namespace vontrel::accounting
