/*
 * Maps query string keys of the local HTTP API's GET routes to record members, through one
 * record_spec overload per record and a macro line for each at the end. The tables are built on
 * first use and then shared.
 */
#include "records/query_records.hpp"

#include "records/record_core.hpp"

namespace vontrel::records {

using detail::field;
using detail::RecordSpec;

const RecordSpec& record_spec(std::type_identity<PaperSizesQuery>) {
  static const RecordSpec layout{"PaperSizesQuery", {field<&PaperSizesQuery::printer>("printer")}};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<SecondDisplayStateQuery>) {
  // Being optional, `since` keeps a request without the key apart from one that sends 0.
  static const RecordSpec layout{"SecondDisplayStateQuery", {field<&SecondDisplayStateQuery::since>("since")}};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<EinvoiceViewQuery>) {
  static const RecordSpec layout{"EinvoiceViewQuery", {field<&EinvoiceViewQuery::url>("url")}};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<MediaListQuery>) {
  static const RecordSpec layout{"MediaListQuery", {field<&MediaListQuery::folder>("folder")}};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<MediaFileQuery>) {
  static const RecordSpec layout{"MediaFileQuery",
                                 {field<&MediaFileQuery::folder>("folder"), field<&MediaFileQuery::file>("file")}};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<OAuthCallbackQuery>) {
  // All three are optional because an OAuth provider answers with either a code or an error. The
  // layout does not demand one of them, so a record with all three empty is possible and the route
  // has to tell the cases apart.
  static const RecordSpec layout{"OAuthCallbackQuery",
                                 {
                                     field<&OAuthCallbackQuery::code>("code"),
                                     field<&OAuthCallbackQuery::state>("state"),
                                     field<&OAuthCallbackQuery::error>("error"),
                                 }};
  return layout;
}

VONTREL_RECORD_QUERY(PaperSizesQuery)
VONTREL_RECORD_QUERY(SecondDisplayStateQuery)
VONTREL_RECORD_QUERY(EinvoiceViewQuery)
VONTREL_RECORD_QUERY(MediaListQuery)
VONTREL_RECORD_QUERY(MediaFileQuery)
VONTREL_RECORD_QUERY(OAuthCallbackQuery)

}  // namespace vontrel::records
