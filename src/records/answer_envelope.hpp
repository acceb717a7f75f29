#pragma once
// The envelope readers of shared/reply_envelope.hpp over an answer read in
// place (json_answer.hpp): a caller takes the rows out one at a time and
// builds only those it keeps. They never fail; "not found" is no rows, none
// or false.
#include <optional>

#include "records/json_answer.hpp"
#include "shared/json.hpp"

namespace vontrel::records {

// Where the answer's rows are, as shared::envelope_rows_source finds them:
// an array (its object elements are the rows), an object that is the one
// row, or absent.
JsonPlace answer_rows_source(JsonPlace answer);

// Each row of the answer in order: take(JsonPlace row).
template <class Take>
void answer_rows_each(JsonPlace answer, Take take) {
  const JsonPlace source = answer_rows_source(answer);
  if (source.is_object()) {
    take(source);
    return;
  }
  for (const JsonPlace& element : source.elements()) {
    if (element.is_object()) take(element);
  }
}

// The object that describes a posted document, built, or none: the first
// object of an array; an object with a document key above 0 or a document
// number that is not blank; else the first found under "data", "result",
// "results", "records", "rows" or "value" (each also with a capital).
std::optional<Json> answer_find_doc_ref(JsonPlace answer);

// Whether the answer says more pages follow, as shared::json_has_more reads
// it.
bool answer_has_more(JsonPlace answer);

}  // namespace vontrel::records
