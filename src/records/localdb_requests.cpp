/*
 * Ties the JSON keys of the local database commands to the members of their request structs. For a
 * struct R, the overload record_spec(std::type_identity<R>) hands out one shared table with R's
 * name and its key and member pairs; the tag argument carries no data and only picks the overload.
 * The macro lines at the end name the same structs for reading. A value that may be missing is a
 * std::optional member, while with_default() marks a plain member whose key may be left out.
 */
#include "records/localdb_requests.hpp"

#include "records/record_core.hpp"

namespace vontrel::records {

using detail::field;
using detail::RecordSpec;
using detail::with_default;

// The table is built once, on the first call, even when threads race for it, and the reference
// stays good until the program ends. The compiler checks the member pointer but not the quoted
// key: renaming a member leaves the JSON key as it was, and a misspelt key still compiles.
const RecordSpec& record_spec(std::type_identity<LaunchExecutableRequest>) {
  static const RecordSpec layout{"LaunchExecutableRequest", {field<&LaunchExecutableRequest::path>("path")}};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<OpenPosDbRequest>) {
  static const RecordSpec layout{"OpenPosDbRequest", {field<&OpenPosDbRequest::path>("path")}};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<PosDbInitRequest>) {
  static const RecordSpec layout{"PosDbInitRequest", {field<&PosDbInitRequest::initialData>("initialData")}};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<PosDbSqlRequest>) {
  // As an optional list, `params` keeps a missing key apart from an empty list; Request below
  // folds the two together.
  static const RecordSpec layout{"PosDbSqlRequest",
                                 {field<&PosDbSqlRequest::sql>("sql"), field<&PosDbSqlRequest::params>("params")}};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<ImportPaymentTypesV5Request>) {
  static const RecordSpec layout{"ImportPaymentTypesV5Request",
                                 {field<&ImportPaymentTypesV5Request::dbPath>("dbPath")}};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<PosDbRestoreRequest>) {
  // The layout holds no default for `backupBeforeReplace`: the optional stays empty, and code
  // using the record must take that as true.
  static const RecordSpec layout{"PosDbRestoreRequest",
                                 {
                                     field<&PosDbRestoreRequest::data>("data"),
                                     field<&PosDbRestoreRequest::backupBeforeReplace>("backupBeforeReplace"),
                                 }};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<PosDbRecoverRequest>) {
  static const RecordSpec layout{"PosDbRecoverRequest", {field<&PosDbRecoverRequest::other>("other")}};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<PosDbLoadStaticRequest>) {
  static const RecordSpec layout{"PosDbLoadStaticRequest", {field<&PosDbLoadStaticRequest::filename>("filename")}};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<BackupFoldersRequest>) {
  // A plain bool cannot show that its key was missing, so `automatic` needs with_default(); the
  // other three keys have no such mark.
  static const RecordSpec layout{"BackupFoldersRequest",
                                 {
                                     field<&BackupFoldersRequest::folders>("folders"),
                                     field<&BackupFoldersRequest::companyName>("companyName"),
                                     field<&BackupFoldersRequest::counterId>("counterId"),
                                     field<&BackupFoldersRequest::automatic>("automatic", with_default()),
                                 }};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<UnzipRequest>) {
  static const RecordSpec layout{"UnzipRequest", {field<&UnzipRequest::data>("data")}};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<SaveBeforeRestoreRequest>) {
  static const RecordSpec layout{"SaveBeforeRestoreRequest",
                                 {
                                     field<&SaveBeforeRestoreRequest::data>("data"),
                                     field<&SaveBeforeRestoreRequest::filename>("filename"),
                                 }};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<Request>) {
  // `params` is a plain vector here, so with_default() is what turns a missing key into an empty
  // list.
  static const RecordSpec layout{"Request",
                                 {
                                     field<&Request::action>("action"),
                                     field<&Request::token>("token"),
                                     field<&Request::version>("version"),
                                     field<&Request::sql>("sql"),
                                     field<&Request::params>("params", with_default()),
                                 }};
  return layout;
}

// The two records whose `data` is an ArgumentBytes, PosDbRestoreRequest and UnzipRequest, also get
// the WRITABLE line, for read_from_writable_argument. SaveBeforeRestoreRequest holds its bytes in
// a vector of its own and does without.
VONTREL_RECORD_READ(LaunchExecutableRequest)
VONTREL_RECORD_READ(OpenPosDbRequest)
VONTREL_RECORD_READ(PosDbInitRequest)
VONTREL_RECORD_READ(PosDbSqlRequest)
VONTREL_RECORD_READ(ImportPaymentTypesV5Request)
VONTREL_RECORD_READ(PosDbRestoreRequest)
VONTREL_RECORD_READ_WRITABLE(PosDbRestoreRequest)
VONTREL_RECORD_READ(PosDbRecoverRequest)
VONTREL_RECORD_READ(PosDbLoadStaticRequest)
VONTREL_RECORD_READ(BackupFoldersRequest)
VONTREL_RECORD_READ(UnzipRequest)
VONTREL_RECORD_READ_WRITABLE(UnzipRequest)
VONTREL_RECORD_READ(SaveBeforeRestoreRequest)
VONTREL_RECORD_READ(Request)

}  // namespace vontrel::records
