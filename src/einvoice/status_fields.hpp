#pragma once
// The e-invoice state of one document as a JSON object of five members, in
// this order: irbm_status (integer), irbm_uuid, irbm_longid,
// irbm_internalid (texts, empty for none) and submissiontype (integer).
// The same values live in the local bill, in the accounting tables SL_CS and
// SL_CN and in the cloud API documents; the rules below are shared by every
// write-back road. Keys are exact everywhere. None of them fails.
//
// Two readings of a member meet here: the integer reading (an integer, or a
// text that is exactly a signed decimal integer; everything else 0) fills
// the record; the number reading (a number, or a trimmed text read as a
// decimal float) judges it, so " 2" and 2.0 count as status 2 in the rules
// while the record keeps 0.
#include "shared/json.hpp"

namespace vontrel::einvoice {

// A new record from any row; nothing else of the row is copied.
Json einvoice_fields_from_json(const Json& row);

// The record carries e-invoice data: a status above 0, or any of the three
// identifiers non-empty after trimming. The submission type plays no part.
bool einvoice_fields_present(const Json& fields);

// Status, the three identifiers (byte for byte) and the submission type;
// the numbers compared as whole numbers.
bool einvoice_fields_differ(const Json& a, const Json& b);

// True when the target keeps its own values: queryOnly is the JSON literal
// true; or, unless forceUpdate is the JSON literal true, the target carries
// data and its status is above the incoming one, or it has an identifier
// that the incoming fields leave empty.
bool einvoice_target_ahead(const Json& options, const Json& target, const Json& incoming);

}  // namespace vontrel::einvoice
