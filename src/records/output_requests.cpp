/*
 * Maps the JSON keys of the print and e-mail commands to the members of their request structs. A
 * record_spec overload, picked by its type_identity tag, returns a table built on first use and
 * shared by later calls, and the macro lines at the end name the same structs for reading. No
 * field here uses with_default(), so only the std::optional members can stand for a value that was
 * not sent. The tables say nothing about what a text must contain.
 */
#include "records/output_requests.hpp"

#include "records/record_core.hpp"

namespace vontrel::records {

using detail::field;
using detail::RecordSpec;

const RecordSpec& record_spec(std::type_identity<PrintPdfRequest>) {
  // `pdfBase64` is kept as text, so decoding it is left to the command. `opts` is held as a whole
  // Json value: its inner keys are not listed here, and a wrong one does not show up through this
  // layout.
  static const RecordSpec layout{"PrintPdfRequest",
                                 {
                                     field<&PrintPdfRequest::pdfBase64>("pdfBase64"),
                                     field<&PrintPdfRequest::printer>("printer"),
                                     field<&PrintPdfRequest::opts>("opts"),
                                 }};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<PrintRawRequest>) {
  static const RecordSpec layout{"PrintRawRequest",
                                 {
                                     field<&PrintRawRequest::dataBase64>("dataBase64"),
                                     field<&PrintRawRequest::printer>("printer"),
                                     field<&PrintRawRequest::docName>("docName"),
                                 }};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<DirectPrintRequest>) {
  // Unlike in the two records above, `printer` is a plain string, so this record has no way to say
  // that no printer was named; an empty string is the nearest it can hold. Nothing here bounds the
  // two sizes: zero or a negative number fits a double too.
  static const RecordSpec layout{"DirectPrintRequest",
                                 {
                                     field<&DirectPrintRequest::html>("html"),
                                     field<&DirectPrintRequest::widthMm>("widthMm"),
                                     field<&DirectPrintRequest::heightMm>("heightMm"),
                                     field<&DirectPrintRequest::printer>("printer"),
                                 }};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<VectorPdfRequest>) {
  static const RecordSpec layout{"VectorPdfRequest",
                                 {
                                     field<&VectorPdfRequest::html>("html"),
                                     field<&VectorPdfRequest::widthMm>("widthMm"),
                                     field<&VectorPdfRequest::heightMm>("heightMm"),
                                 }};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<EmailRequest>) {
  // `attachment` and `attachmentName` are independent optionals, so a record can hold one without
  // the other and its user must cope with both cases. `smtpPort` is 16 bits wide and holds 0 to
  // 65535. The table keeps only the key and member of `password`, not its value, so the table
  // itself carries no secret.
  static const RecordSpec layout{"EmailRequest",
                                 {
                                     field<&EmailRequest::to>("to"),
                                     field<&EmailRequest::subject>("subject"),
                                     field<&EmailRequest::body>("body"),
                                     field<&EmailRequest::attachment>("attachment"),
                                     field<&EmailRequest::attachmentName>("attachmentName"),
                                     field<&EmailRequest::smtpHost>("smtpHost"),
                                     field<&EmailRequest::smtpPort>("smtpPort"),
                                     field<&EmailRequest::smtpAuth>("smtpAuth"),
                                     field<&EmailRequest::loginName>("loginName"),
                                     field<&EmailRequest::password>("password"),
                                 }};
  return layout;
}

VONTREL_RECORD_READ(PrintPdfRequest)
VONTREL_RECORD_READ(PrintRawRequest)
VONTREL_RECORD_READ(DirectPrintRequest)
VONTREL_RECORD_READ(VectorPdfRequest)
VONTREL_RECORD_READ(EmailRequest)

}  // namespace vontrel::records
