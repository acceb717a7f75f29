#include "records/query_records.hpp"

#include "records/record_core.hpp"

namespace vontrel::records {

using detail::field;
using detail::RecordSpec;

const RecordSpec& record_spec(std::type_identity<PaperSizesQuery>) {
  static const RecordSpec spec{"PaperSizesQuery", {field<&PaperSizesQuery::printer>("printer")}};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<SecondDisplayStateQuery>) {
  static const RecordSpec spec{"SecondDisplayStateQuery", {field<&SecondDisplayStateQuery::since>("since")}};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<EinvoiceViewQuery>) {
  static const RecordSpec spec{"EinvoiceViewQuery", {field<&EinvoiceViewQuery::url>("url")}};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<MediaListQuery>) {
  static const RecordSpec spec{"MediaListQuery", {field<&MediaListQuery::folder>("folder")}};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<MediaFileQuery>) {
  static const RecordSpec spec{"MediaFileQuery",
                               {field<&MediaFileQuery::folder>("folder"), field<&MediaFileQuery::file>("file")}};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<OAuthCallbackQuery>) {
  static const RecordSpec spec{"OAuthCallbackQuery",
                               {
                                   field<&OAuthCallbackQuery::code>("code"),
                                   field<&OAuthCallbackQuery::state>("state"),
                                   field<&OAuthCallbackQuery::error>("error"),
                               }};
  return spec;
}

VONTREL_RECORD_QUERY(PaperSizesQuery)
VONTREL_RECORD_QUERY(SecondDisplayStateQuery)
VONTREL_RECORD_QUERY(EinvoiceViewQuery)
VONTREL_RECORD_QUERY(MediaListQuery)
VONTREL_RECORD_QUERY(MediaFileQuery)
VONTREL_RECORD_QUERY(OAuthCallbackQuery)

}  // namespace vontrel::records
