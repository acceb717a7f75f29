#pragma once
// Master-data rows of the cloud API in the fixed shapes of the lists the
// front end reads: the cloud spells its keys in several ways ("salesaccount",
// "sales_account", "SALES"), the lists have one lower-case spelling each.
// Where the database lists filter in SQL, the same tests are made here.
// Every shaper keeps the cloud's order and drops rows without a code.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "records/json_answer.hpp"
#include "shared/json.hpp"

namespace vontrel::accounting::cloud_api {

// {code, description} of the stock categories.
std::vector<Json> stock_category_rows(const std::vector<Json>& rows);
// {code, category}: which category an item belongs to; both must be given.
std::vector<Json> item_category_rows(const std::vector<Json>& rows);
// The eleven members of a stock group (code, description, the seven ledger
// accounts, costingmethod, usc_nextAutoNo); rows whose active flag reads
// false and the placeholder group "----" are left out; an empty costing
// method reads "1".
std::vector<Json> stock_group_rows(const std::vector<Json>& rows);
// {code, description, taxrate, isdefault, taxinclusive} of the tax codes
// whose type is one of `allowed_types` (a row without a type stays).
std::vector<Json> tax_code_rows(const std::vector<Json>& rows, std::span<const std::int64_t> allowed_types);
// {code, description} of the ledger accounts without a special type whose
// parent is given and is not -1.
std::vector<Json> stock_group_gl_account_rows(const std::vector<Json>& rows);

// The first row of an answer whose "code" (trimmed, found in any ASCII
// case) equals `code` byte for byte; the rows are built one at a time.
std::optional<Json> answer_row_by_code(records::JsonPlace answer, std::string_view code);

}  // namespace vontrel::accounting::cloud_api
