/*
 * Describes how the requests for changing a bill's number or project code, and for repairing
 * duplicate bills, are laid out in JSON. A repair request is built from smaller records: its
 * sequence, its confirmed rows and its authorizer each have a layout of their own, which the outer
 * one refers to through the member types. RepairRow is the one record that travels both ways, so
 * its single layout fixes the keys of the preview sent out and of the confirmation that comes
 * back. The layouts only move values; whether a change is allowed is not decided here.
 */
#include "records/bill_maintenance_records.hpp"

#include "records/record_core.hpp"

namespace vontrel::records {

using detail::expecting;
using detail::field;
using detail::RecordSpec;

// The alias R keeps the member pointers short; the record's name is still spelled out as a string,
// so a renamed struct needs that string looked at too. posting_status is optional, which keeps a
// missing status distinct from false.
const RecordSpec& record_spec(std::type_identity<ChangeBillNumberRequest>) {
  using R = ChangeBillNumberRequest;
  static const RecordSpec layout{"ChangeBillNumberRequest",
                                 {
                                     field<&R::dockey>("dockey"),
                                     field<&R::old_docno>("old_docno"),
                                     field<&R::new_docno>("new_docno"),
                                     field<&R::confirmation>("confirmation"),
                                     field<&R::cashier_id>("cashier_id"),
                                     field<&R::cashier_name>("cashier_name"),
                                     field<&R::authorizer_id>("authorizer_id"),
                                     field<&R::authorizer_name>("authorizer_name"),
                                     field<&R::master_authorized>("master_authorized"),
                                     field<&R::posting_status>("posting_status"),
                                 }};
  return layout;
}

// Here docno names the bill and the old and new values are project codes, whereas
// ChangeBillNumberRequest has the old and new numbers themselves. The two layouts share no field
// list, so a change to the cashier or authorizer fields must be made in both.
const RecordSpec& record_spec(std::type_identity<ChangeProjectCodeRequest>) {
  using R = ChangeProjectCodeRequest;
  static const RecordSpec layout{"ChangeProjectCodeRequest",
                                 {
                                     field<&R::dockey>("dockey"),
                                     field<&R::docno>("docno"),
                                     field<&R::old_project>("old_project"),
                                     field<&R::new_project>("new_project"),
                                     field<&R::confirmation>("confirmation"),
                                     field<&R::cashier_id>("cashier_id"),
                                     field<&R::cashier_name>("cashier_name"),
                                     field<&R::authorizer_id>("authorizer_id"),
                                     field<&R::authorizer_name>("authorizer_name"),
                                     field<&R::master_authorized>("master_authorized"),
                                 }};
  return layout;
}

// width is a std::uint64_t in the struct, and expecting("usize") gives the type name to use for it
// in place of the default, the kind of word that ends a refusal such as "invalid type: null,
// expected u8".
const RecordSpec& record_spec(std::type_identity<BillSequence>) {
  static const RecordSpec layout{"BillSequence",
                                 {
                                     field<&BillSequence::key>("key"),
                                     field<&BillSequence::prefix>("prefix"),
                                     field<&BillSequence::suffix>("suffix"),
                                     field<&BillSequence::width>("width", expecting("usize")),
                                 }};
  return layout;
}

// Reading and writing share this list, so a row that the front end returns unchanged can compare
// equal to the proposed one. RepairRow's operator== covers all its members; a member added to the
// struct but not listed here would come back with its initial value and break that match.
const RecordSpec& record_spec(std::type_identity<RepairRow>) {
  static const RecordSpec layout{"RepairRow",
                                 {
                                     field<&RepairRow::dockey>("dockey"),
                                     field<&RepairRow::docno>("docno"),
                                     field<&RepairRow::docdate>("docdate"),
                                     field<&RepairRow::docref4>("docref4"),
                                     field<&RepairRow::newdocno>("newdocno"),
                                     field<&RepairRow::status>("status"),
                                     field<&RepairRow::counter_id>("counter_id"),
                                     field<&RepairRow::posted>("posted"),
                                 }};
  return layout;
}

// These five fields carry the same keys as in the two change requests, but form a record of their
// own because a repair nests them under "authorizer".
const RecordSpec& record_spec(std::type_identity<RepairAuthorizer>) {
  static const RecordSpec layout{"RepairAuthorizer",
                                 {
                                     field<&RepairAuthorizer::cashier_id>("cashier_id"),
                                     field<&RepairAuthorizer::cashier_name>("cashier_name"),
                                     field<&RepairAuthorizer::authorizer_id>("authorizer_id"),
                                     field<&RepairAuthorizer::authorizer_name>("authorizer_name"),
                                     field<&RepairAuthorizer::master_authorized>("master_authorized"),
                                 }};
  return layout;
}

// With "confirmed_rows":[] the optional holds a vector of size 0, while without the key it holds
// nothing. Code that tells a preview from a repair must therefore ask whether the optional has a
// value, not whether the list is empty.
const RecordSpec& record_spec(std::type_identity<RepairRequest>) {
  static const RecordSpec layout{"RepairRequest",
                                 {
                                     field<&RepairRequest::sequence>("sequence"),
                                     field<&RepairRequest::confirmed_rows>("confirmed_rows"),
                                     field<&RepairRequest::authorizer>("authorizer"),
                                 }};
  return layout;
}

// RepairRow is named twice, once for each direction; the other records are only read.
VONTREL_RECORD_READ(ChangeBillNumberRequest)
VONTREL_RECORD_READ(ChangeProjectCodeRequest)
VONTREL_RECORD_READ(BillSequence)
VONTREL_RECORD_READ(RepairRow)
VONTREL_RECORD_WRITE(RepairRow)
VONTREL_RECORD_READ(RepairAuthorizer)
VONTREL_RECORD_READ(RepairRequest)

}  // namespace vontrel::records
