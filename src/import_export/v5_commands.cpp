/*
 * Offers the previous-version database picker and its imports as dispatcher commands. The picker
 * resolves with a record describing the choice. The imports share one entry template, which reads
 * the request, fetches the login from the program's state and passes both to the import function
 * named in the table. Everything is bound as synchronous, so the caller waits until an import has
 * finished.
 */
#include "import_export/v5_commands.hpp"

#include <nlohmann/json.hpp>

#include "import_export/v5_database.hpp"
#include "import_export/v5_promotions_import.hpp"
#include "import_export/v5_settings_import.hpp"
#include "import_export/v5_transactions_import.hpp"
#include "records/localdb_requests.hpp"
#include "records/record_io.hpp"
#include "records/replies.hpp"
#include "shared/utf8.hpp"

// Instantiated with the records' fields in the records library; a unity
// chunk that sees the templates must not instantiate them here.
namespace vontrel::records {
// Despite its name, this record is the request of every import here, not just payment types. An
// extern template only suppresses instantiation, so linking needs the explicit one elsewhere.
extern template Result<ImportPaymentTypesV5Request> read_from_value<ImportPaymentTypesV5Request>(const Json&);
extern template Json to_json<SavedFileReply>(const SavedFileReply&);
}  // namespace vontrel::records

namespace vontrel::import_export {
namespace {

using commands::CommandCall;

// Closing the dialog is a normal reply, not a rejection. The first two fields swap between the
// outcomes: false, true without a path, and true, false with one.
void app_select_vontrel_v5_database_entry(CommandCall call) {
  // The filter offers the same two extensions that v5_database_open accepts.
  auto chosen = call.app().database_file_dialog().choose_file("Choose Vontrel Ver 5xx Database",
                                                              {{"Firebird database", {"fdb", "gdb"}}});
  if (!chosen) return call.resolve(records::to_json(records::SavedFileReply{false, true, std::nullopt}));
  call.resolve(records::to_json(records::SavedFileReply{true, false, shared::utf8_lossy(chosen->native())}));
}

using V5Import = Result<Json> (*)(std::string_view path, const V5Login& login);

// The frame every import shares: the request record, the program's login
// for previous-version files, the import's answer or its failure text.
template <V5Import import>
void v5_import_entry(CommandCall call) {
  // The import is a template argument, so each instantiation is a plain function that fits the
  // binding table without captured state.
  auto req = call.required("req", records::read_from_value<records::ImportPaymentTypesV5Request>);
  if (!req) return call.reject(req.error().message);
  // The login is a temporary that lives until this full statement ends, so an import may use the
  // reference while it runs but must not keep it.
  call.answer(import(req->dbPath, call.state<V5ImportState>().login()));
}

constexpr auto v5_sync = commands::EntryKind::sync;

// A new import needs a function of the V5Import signature and a row here; the entry is then
// instantiated from the template.
const commands::CommandBinding v5_bindings[] = {
    {"app_select_vontrel_v5_database", v5_sync, app_select_vontrel_v5_database_entry},
    {"import_buy1free1_v5", v5_sync, v5_import_entry<import_buy1free1_v5>},
    {"import_cash_sales_v5", v5_sync, v5_import_entry<import_cash_sales_v5>},
    {"import_einvoice_settings_v5", v5_sync, v5_import_entry<import_einvoice_settings_v5>},
    {"import_groupdisc_v5", v5_sync, v5_import_entry<import_groupdisc_v5>},
    {"import_member_settings_v5", v5_sync, v5_import_entry<import_member_settings_v5>},
    {"import_mixnmatch_v5", v5_sync, v5_import_entry<import_mixnmatch_v5>},
    {"import_numbering_v5", v5_sync, v5_import_entry<import_numbering_v5>},
    {"import_on_hold_v5", v5_sync, v5_import_entry<import_on_hold_v5>},
    {"import_payment_types_v5", v5_sync, v5_import_entry<import_payment_types_v5>},
    {"import_scale_items_v5", v5_sync, v5_import_entry<import_scale_items_v5>},
    {"import_settings_v5", v5_sync, v5_import_entry<import_settings_v5>},
    {"import_touch_panel_v5", v5_sync, v5_import_entry<import_touch_panel_v5>},
    {"import_users_v5", v5_sync, v5_import_entry<import_users_v5>},
};

}  // namespace

std::span<const commands::CommandBinding> v5_command_bindings() { return v5_bindings; }

}  // namespace vontrel::import_export
