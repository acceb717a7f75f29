#pragma once
// What the void and the removal of an earlier posting read back from the
// rows they query: the values of one row read leniently (a NULL or a missing column reads as zero or
// empty), since the rows come from a database the accountant also writes.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "accounting/access/connection.hpp"
#include "shared/error.hpp"

namespace vontrel::accounting::bill_posting {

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

}  // namespace vontrel::accounting::bill_posting
