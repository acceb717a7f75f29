/*
 * Settles who is asking, for which dataset and whose slot may be read, without touching the
 * database. sync_request_ids writes the header ids into the body, and sync_dataset_type_parse
 * reads them back together with the type, so the first must run before the second. One constant
 * table of datasets stands behind the type check, the report and maintenance questions and the
 * rule for reading another product's slot.
 */
#include "accounting/pos_sync/sync_identity.hpp"

#include <fmt/format.h>

#include <array>

#include <nlohmann/json.hpp>

#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/utf8.hpp"

namespace vontrel::accounting::pos_sync {
namespace {

constexpr std::array<std::string_view, 5> users_tables = {"users", "user_right", "setting_user_right",
                                                          "user_right_group_list", "user_Right_Group"};
constexpr std::array<std::string_view, 1> settings_tables = {"setting_preference"};
constexpr std::array<std::string_view, 4> payment_tables = {"payments", "payment_property", "payment_type",
                                                            "setting_payment_property"};
constexpr std::array<std::string_view, 3> touch_tables = {"touch_group", "touch_button", "touch_divider_button"};
constexpr std::array<std::string_view, 2> group_disc_tables = {"st_group_pricetag_disc_hd",
                                                               "st_group_pricetag_disc_dt"};
constexpr std::array<std::string_view, 2> mixnmatch_tables = {"mixnmatch_hd", "mixnmatch_dt"};
constexpr std::array<std::string_view, 2> buy1free1_tables = {"buy1free1_hd", "buy1free1_dt"};
// setting_preference belongs to the settings dataset as well, so a change in how that table is
// handled reaches both kinds of dataset.
constexpr std::array<std::string_view, 2> report_tables = {"report_choice", "setting_preference"};

// The size is written out: one entry too many does not compile, but one too few leaves a blank
// entry at the end. Names must be unique because the lookup takes the first match, and a report
// needs the "reports_" prefix to be recognised as one.
constexpr std::array<SyncDatasetType, 15> dataset_types = {{
    {"users", users_tables, true, true},
    {"settings", settings_tables, false, false},
    {"payment_types", payment_tables, false, false},
    {"touch_panel", touch_tables, true, true},
    {"stock_group_disc", group_disc_tables, true, true},
    {"mixnmatch", mixnmatch_tables, true, true},
    {"buy1free1", buy1free1_tables, true, true},
    {"reports_receipt", report_tables, true, false},
    {"reports_cashin", report_tables, true, false},
    {"reports_cashout", report_tables, true, false},
    {"reports_cashsales", report_tables, true, false},
    {"reports_quotation", report_tables, true, false},
    {"reports_closecounter", report_tables, true, false},
    {"reports_kitchen", report_tables, true, false},
    {"reports_label", report_tables, true, false},
}};

bool slot_character_kept(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

// Names match exactly, so "Users" is not found.
std::optional<SyncDatasetType> sync_dataset_type(std::string_view name) {
  for (const SyncDatasetType& type : dataset_types)
    if (type.name == name) return type;
  return std::nullopt;
}

// Ids from the headers overwrite any "__productid" or "__counterid" the body brought along, so a
// body cannot choose its own identity. A body that is no object is passed on without ids.
Json sync_request_ids(const shared::HeaderList& headers, Json body) {
  if (!body.is_object()) return body;
  body["__productid"] = shared::http_header_text(headers, "productid");
  body["__counterid"] = shared::http_header_text(headers, "counterid");
  return body;
}

// An empty counter id is let through; only the product id and a known type are required. The
// product is checked first, so a request lacking both hears about the product.
Result<SyncRequestIdentity> sync_dataset_type_parse(const Json& body) {
  SyncRequestIdentity identity{shared::json_field_text(body, "__productid"),
                               shared::json_field_text(body, "__counterid"), shared::json_field_text(body, "type")};
  if (identity.product_id.empty()) return fail("Missing productid");
  if (identity.dataset.empty()) return fail("No type specified");
  if (!sync_dataset_type(identity.dataset)) return fail(fmt::format("Unsupported sync type: {}", identity.dataset));
  return identity;
}

// The prefix alone is not enough: an unlisted name such as "reports_other" is no report.
bool sync_dataset_is_report(std::string_view dataset) {
  return sync_dataset_type(dataset).has_value() && dataset.starts_with("reports_");
}

bool sync_dataset_is_maintenance(std::string_view dataset) {
  auto type = sync_dataset_type(dataset);
  return type && type->maintenance;
}

// Turns free text into a slot name of ASCII letters, digits, "-", "." and "_". " Till 1/é " is
// trimmed and becomes "Till_1__". Different texts can meet in one slot, as "A 1" and "A_1" do, and
// blank text stays empty for the caller to refuse.
std::string sync_slot_name_normalise(std::string_view text) {
  std::string slot = shared::text_trim_owned(text);
  // Any letter case of "master" means the slot "main", but "Main" itself is kept as written and is
  // a different name.
  if (shared::eq_ignore_ascii_case(slot, "master")) return "main";
  // A character of several bytes becomes one "_".
  std::string out;
  std::string_view rest = slot;
  while (!rest.empty()) {
    const auto step = shared::utf8_step(rest);
    // The length is tested first, so a single byte of a longer character is not judged on its own.
    out.push_back(step.length == 1 && slot_character_kept(rest.front()) ? rest.front() : '_');
    rest.remove_prefix(step.length);
  }
  return out;
}

// Returns the product whose slot may be read. A blank source or the own id needs no consent and no
// dataset check. With own P1 and source P2, a maintenance dataset and a slot give P2 once accepted
// and a request for consent before that; "payment_types" is refused even when accepted.
Result<std::string> sync_slot_download_rule(std::string_view own_product_id, std::string_view source_product_id,
                                            std::string_view dataset, std::string_view slot, bool accept_different) {
  if (source_product_id.empty() || source_product_id == own_product_id) return std::string(own_product_id);
  if (!slot.empty() && sync_dataset_is_maintenance(dataset)) {
    if (accept_different) return std::string(source_product_id);
    return fail("Accept the different Product ID before downloading");
  }
  return fail("Different Product ID downloads require a supported maintenance dataset and upload slot");
}

}  // namespace vontrel::accounting::pos_sync
