#pragma once
// Rows of one statement in a per-statement shape: the column keys once
// (trimmed, ASCII upper case, in select order), and each row only its values
// in the standard JSON form. A list that reads tens of thousands of rows
// keeps no column name per cell and no object per row.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/connection.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting {

struct KeyedRows {
  std::vector<std::string> keys;
  std::vector<std::vector<Json>> rows;

  // The column an object of the row would hold under `key`: the last of
  // equal keys (a later column replaces an earlier one's value); none when
  // no column has the key.
  std::optional<std::size_t> column(std::string_view key) const;
};

// How the values are rendered: every value as column_value_json, or with
// DESCRIPTION3 read as the item note (item_description3_text).
enum class KeyedValues { standard, item_note };

// Converts fetched rows, freeing each as it goes. Failure: none.
KeyedRows keyed_rows(std::vector<Row> rows, KeyedValues values = KeyedValues::standard);

// The rows fetched straight into their keyed form (the keys may stand
// without any row). Failure: "{} | SQL: {}", as
// ardenoacc_query_rows.
Result<KeyedRows> ardenoacc_query_keyed(Connection& connection, std::string_view sql,
                                        KeyedValues values = KeyedValues::standard);

}  // namespace vontrel::accounting
