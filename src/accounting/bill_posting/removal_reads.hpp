#pragma once
// What the void and the removal of an earlier posting read back from the
// rows they query: keys and texts written into IN lists, and the values of
// one row read leniently (a NULL or a missing column reads as zero or
// empty), since the rows come from a database the accountant also writes.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "accounting/access/connection.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::bill_posting {

// "1,2,3"; "NULL" for no key, so that "IN (NULL)" matches nothing.
std::string removal_key_list(const std::vector<std::int64_t>& keys);
// The texts as quoted literals joined by ","; "NULL" for none.
std::string removal_text_list(const std::vector<std::string>& texts);

// The rows of a query on the posting transaction; "{} | SQL: {}" on failure.
Result<std::vector<Row>> removal_rows(Transaction& transaction, const std::string& sql);
// The rows of one query a batch of keys (in_list_batches.hpp), the batch's
// list given to `sql`; no query and no row for no keys.
Result<std::vector<Row>> removal_rows_batched(Transaction& transaction, const std::vector<std::int64_t>& keys,
                                              const std::function<std::string(const std::string& list)>& sql);

std::int64_t removal_integer(const Row& row, std::size_t index);
double removal_number(const Row& row, std::size_t index);
std::string removal_text(const Row& row, std::size_t index);
bool removal_flag(const Row& row, std::size_t index);

bool key_among(const std::vector<std::int64_t>& keys, std::int64_t key);

}  // namespace vontrel::accounting::bill_posting
