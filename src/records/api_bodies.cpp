/*
 * Ties the JSON keys of the local API's request bodies to the members of their structs. Each
 * record_spec overload returns one shared RecordSpec, made of the record's name and its field
 * list, and is chosen by the struct named in its std::type_identity argument. The macro lines at
 * the end then name the same structs once more, so a new body needs its struct, a layout and a
 * macro line. No values are checked in the layouts beyond what the member types and field options
 * express.
 */
#include "records/api_bodies.hpp"

#include "records/record_core.hpp"

namespace vontrel::records {

using detail::field;
using detail::RecordSpec;

// The layout is a function-local static: it is built on the first call, concurrent first calls
// wait for that one construction, and the returned reference stays valid afterwards. The argument
// carries no data and serves only to select the overload.
const RecordSpec& record_spec(std::type_identity<OpenUrlRequest>) {
  static const RecordSpec layout{"OpenUrlRequest", {field<&OpenUrlRequest::url>("url")}};
  return layout;
}

// The key is a string of its own, not derived from the member: renaming the member leaves the
// format alone, while editing the string changes what clients must send.
const RecordSpec& record_spec(std::type_identity<SecondDisplayZoomRequest>) {
  static const RecordSpec layout{"SecondDisplayZoomRequest", {field<&SecondDisplayZoomRequest::zoom>("zoom")}};
  return layout;
}

// timeout is optional so that a request without it can be told apart from one that sends 0; no
// unit or default is set here.
const RecordSpec& record_spec(std::type_identity<NttProxyRequest>) {
  static const RecordSpec layout{"NttProxyRequest",
                                 {
                                     field<&NttProxyRequest::ip>("ip"),
                                     field<&NttProxyRequest::command>("command"),
                                     field<&NttProxyRequest::timeout>("timeout"),
                                 }};
  return layout;
}

// The alias lets {"payload":{"a":1}} fill body just as {"body":{"a":1}} does. Since body is held
// as Json, its shape is not fixed by this record.
const RecordSpec& record_spec(std::type_identity<BmProxyRequest>) {
  static const RecordSpec layout{"BmProxyRequest",
                                 {
                                     field<&BmProxyRequest::ip>("ip"),
                                     field<&BmProxyRequest::method>("method"),
                                     field<&BmProxyRequest::path>("path"),
                                     field<&BmProxyRequest::body>("body", detail::with_alias("payload")),
                                     field<&BmProxyRequest::timeout>("timeout"),
                                 }};
  return layout;
}

// Keep the fields in the order of the struct. byte_array_test.cpp reads a record given as an
// array, where position alone tells the members apart, so order counts as part of the format as
// much as the keys do.
const RecordSpec& record_spec(std::type_identity<H2hDuitNowRequest>) {
  static const RecordSpec layout{"H2hDuitNowRequest",
                                 {
                                     field<&H2hDuitNowRequest::apiUrl>("apiUrl"),
                                     field<&H2hDuitNowRequest::privateKey>("privateKey"),
                                     field<&H2hDuitNowRequest::operation>("operation"),
                                     field<&H2hDuitNowRequest::merchantId>("merchantId"),
                                     field<&H2hDuitNowRequest::terminalId>("terminalId"),
                                     field<&H2hDuitNowRequest::productCode>("productCode"),
                                     field<&H2hDuitNowRequest::operatorId>("operatorId"),
                                     field<&H2hDuitNowRequest::amount>("amount"),
                                     field<&H2hDuitNowRequest::retTxnRef>("retTxnRef"),
                                     field<&H2hDuitNowRequest::orgTxnRef>("orgTxnRef"),
                                     field<&H2hDuitNowRequest::txnTraceId>("txnTraceId"),
                                     field<&H2hDuitNowRequest::posDateTime>("posDateTime"),
                                     field<&H2hDuitNowRequest::timeout>("timeout"),
                                 }};
  return layout;
}

// All seven members are plain strings, so an empty one is an ordinary value here and not a sign
// that the key was left out.
const RecordSpec& record_spec(std::type_identity<H2hGenerateKeyRequest>) {
  static const RecordSpec layout{"H2hGenerateKeyRequest",
                                 {
                                     field<&H2hGenerateKeyRequest::country>("country"),
                                     field<&H2hGenerateKeyRequest::state>("state"),
                                     field<&H2hGenerateKeyRequest::city>("city"),
                                     field<&H2hGenerateKeyRequest::organization>("organization"),
                                     field<&H2hGenerateKeyRequest::organizationalUnit>("organizationalUnit"),
                                     field<&H2hGenerateKeyRequest::commonName>("commonName"),
                                     field<&H2hGenerateKeyRequest::emailAddress>("emailAddress"),
                                 }};
  return layout;
}

// overwrite has three states: true, false and not given. Test that it holds a value before reading
// it, or an absent flag is confused with a stated one.
const RecordSpec& record_spec(std::type_identity<H2hConvertKeyRequest>) {
  static const RecordSpec layout{"H2hConvertKeyRequest",
                                 {
                                     field<&H2hConvertKeyRequest::merchantId>("merchantId"),
                                     field<&H2hConvertKeyRequest::overwrite>("overwrite"),
                                     field<&H2hConvertKeyRequest::outputFolder>("outputFolder"),
                                     field<&H2hConvertKeyRequest::keyFileName>("keyFileName"),
                                     field<&H2hConvertKeyRequest::certificatePath>("certificatePath"),
                                 }};
  return layout;
}

// These records are registered for reading only; unlike RepairRow in bill_maintenance_records.cpp,
// none has a VONTREL_RECORD_WRITE line.
VONTREL_RECORD_READ(OpenUrlRequest)
VONTREL_RECORD_READ(SecondDisplayZoomRequest)
VONTREL_RECORD_READ(NttProxyRequest)
VONTREL_RECORD_READ(BmProxyRequest)
VONTREL_RECORD_READ(H2hDuitNowRequest)
VONTREL_RECORD_READ(H2hGenerateKeyRequest)
VONTREL_RECORD_READ(H2hConvertKeyRequest)

}  // namespace vontrel::records
