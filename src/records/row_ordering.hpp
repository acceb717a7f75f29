#pragma once
// Orderings of JSON row lists that listings, voucher histories and
// consolidations put their rows in. Every sort is stable; no comparison
// fails: a missing key, null, another kind of value or a row that is not
// an object each has a defined place.
#include <compare>
#include <vector>

#include "shared/json.hpp"

namespace vontrel::records {

// Newest first: the greater `CREATED_AT` text (key exactly as written)
// comes first; rows without one come last.
std::weak_ordering compare_rows_by_created_at(const Json& a, const Json& b);

// Ascending `code` texts as byte strings; rows whose `code` is not a text
// (or that have none) come first.
std::weak_ordering compare_rows_by_code(const Json& a, const Json& b);

// Document numbers in natural order: prefix, then the trailing number,
// then its digit count, then the whole text. `docno`, else `DOCNO`.
std::weak_ordering docno_compare(const Json& a, const Json& b);

// Stable sorts in place by the comparisons above. The Json forms take a JSON
// array and leave any other value as it is.
void sort_rows_by_created_at(std::vector<Json>& rows);
void sort_rows_by_created_at(Json& rows);
void sort_rows_by_code(std::vector<Json>& rows);
void sort_rows_by_code(Json& rows);
// Sorts references to rows that the caller keeps elsewhere.
void sort_rows_by_docno(std::vector<const Json*>& rows);

}  // namespace vontrel::records
