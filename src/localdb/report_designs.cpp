/*
 * Replaces the stored designs of one report type with a set sent as JSON, and stores the settings
 * sent with it. The JSON is first turned into checked values, by design_check for each row and
 * settings_check for the settings, and the database is touched only after both have passed.
 * designs_write then reads the old ids, deletes the type's rows and inserts the new ones, in that
 * order, inside a transaction that replace_report_designs opens and closes. The set of name keys
 * filled during the checks is what later keeps one old id from being given to two rows.
 */
#include "localdb/report_designs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "localdb/local_db.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/pos_db_sql.hpp"
#include "records/json_text.hpp"
#include "shared/ascii.hpp"
#include "shared/case_mapping.hpp"
#include "shared/json_writer.hpp"
#include "shared/white_space.hpp"

namespace vontrel::localdb {

namespace {

constexpr const char* kitchen_type = "Kitchen";
constexpr const char* kitchen_design_setting = "g_fnbKitchenSlipDesign";

// A supported type and the setting codes it may carry. An empty list means that any setting entry
// sent with the type is refused.
struct ReportTypeRule {
  std::string_view type;
  std::vector<std::string_view> settings;
};

// Built once on first use and returned by reference, so the iterator and the rule taken from it
// stay valid for the whole call. Both types and codes are compared exactly, including case.
const std::array<ReportTypeRule, 8>& report_type_rules() {
  static const std::array<ReportTypeRule, 8> rules = {{
      {"Label", {}},
      {"CashIn", {}},
      {"Receipt", {}},
      {"CashOut", {}},
      {"CashSales", {}},
      {"Quotation", {}},
      {"Kitchen",
       {"g_fnbKitchenSlipDesign", "g_fnbKitchenSlipLeftMarginMm", "g_fnbKitchenSlipRightMarginMm",
        "g_fnbKitchenSlipPrintItemCode", "g_fnbKitchenSlipPrintUom", "g_fnbKitchenSlipPrintTotalAmount"}},
      {"CloseCounter",
       {"g_ccA4Title1", "g_ccA4Footer1", "g_ccA4Title2", "g_ccA4Footer2", "g_ccA4Title3", "g_ccA4Footer3"}},
  }};
  return rules;
}

// A design after checking, holding values ready to bind. The margins are in the order top, right,
// bottom, left, which both the key list in design_check and the column list of the INSERT follow.
struct CheckedDesign {
  std::string name;  // trimmed
  std::string key;   // trimmed and upper-cased
  bool is_default = false;
  std::string fields_config;
  std::string paper_size;
  std::string printer_choice;
  std::array<double, 4> margins{};
  bool is_system = false;
};

struct CheckedSetting {
  std::string code;
  std::string value;
};

// Both sent names and stored names go through this key, so " receipt a " and "Receipt A" count as
// one name. Changing it for one side only would lose the ids of surviving designs.
std::string design_name_key(std::string_view name) { return shared::to_upper(shared::trim(name)); }

// A member of an object, or null when absent.
const Json& member_or_null(const Json& object, const char* key) {
  // Static, because the function returns a reference and the null must outlive the call. A found
  // member is a reference into the object, so that object has to outlive the result.
  static const Json null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

// A value of another type falls back just as an absent one does: a paper_size of 58 gives
// "Receipt80mm" and no refusal.
std::string text_or(const Json& value, const char* fallback) {
  return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

// Only the JSON integer 1 counts. The values true and 1.0 are not integers here and read as not
// set.
bool is_integer_one(const Json& value) { return value.is_number_integer() && value.get<std::int64_t>() == 1; }

// Checks one row and fills in defaults. The caller passes the same names_seen for each row of the
// call, since duplicates can only be found across rows.
Result<CheckedDesign> design_check(const Json& design, std::string_view report_type,
                                   std::set<std::string>& names_seen) {
  // A kitchen slip is sent as a setting, not as a row, so any row sent for that type is refused
  // whatever type it names.
  if (report_type == kitchen_type) return fail("Different report type");
  const Json& type = member_or_null(design, "report_type");
  const std::string_view design_type = type.is_string() ? type.get_ref<const std::string&>() : std::string_view();
  if (!shared::eq_ignore_ascii_case(shared::trim(design_type), report_type)) return fail("Different report type");

  CheckedDesign checked;
  const Json& name = member_or_null(design, "report_name");
  checked.name = std::string(shared::trim(name.is_string() ? name.get_ref<const std::string&>() : std::string_view()));
  checked.key = design_name_key(checked.name);
  // The empty test comes first, so an empty key is never put in the set. insert reports false when
  // the key was already there, which makes the second of two equal names the refused one.
  if (checked.name.empty() || !names_seen.insert(checked.key).second) return fail("Empty or duplicate report name");

  auto fields = report_json_normalize(member_or_null(design, "fields_config"));
  if (!fields) return std::unexpected(fields.error());
  checked.fields_config = std::move(*fields);
  checked.is_default = is_integer_one(member_or_null(design, "is_default"));

  const bool label = report_type == "Label";
  const char* margin_keys[] = {"margin_top", "margin_right", "margin_bottom", "margin_left"};
  for (std::size_t i = 0; i < 4; ++i) {
    const Json& margin = member_or_null(design, margin_keys[i]);
    // A null or absent margin keeps the 0.0 it was initialised with. A number sent as text, such
    // as "3", is refused rather than converted.
    if (margin.is_null()) continue;
    if (!margin.is_number()) return fail("Invalid report margin");
    const double value = margin.get<double>();
    // Index 0 is the top and 3 the left: on labels these two may go down to -1000, while right and
    // bottom stay at 0 or more for every type.
    const double lowest = (label && (i == 0 || i == 3)) ? -1000.0 : 0.0;
    // The isfinite test is needed for NaN, which would pass both comparisons because each is false
    // for it.
    if (!std::isfinite(value) || value > 1000.0 || value < lowest) return fail("Invalid report margin");
    checked.margins[i] = value;
  }
  checked.paper_size = text_or(member_or_null(design, "paper_size"), "Receipt80mm");
  checked.printer_choice = text_or(member_or_null(design, "printer_choice"), "<Default Receipt Printer>");
  checked.is_system = is_integer_one(member_or_null(design, "is_system"));
  return checked;
}

// Without a setting_preference member the result is an empty list and no stored setting changes. A
// member that is present but not an array, null included, is refused.
Result<std::vector<CheckedSetting>> settings_check(const Json& tables, const ReportTypeRule& rule) {
  std::vector<CheckedSetting> settings;
  auto it = tables.find("setting_preference");
  if (it == tables.end()) return settings;
  if (!it->is_array()) return fail("Invalid report settings");
  std::set<std::string> seen;
  for (const Json& entry : *it) {
    // An entry that is not an object yields null for both parts, so its code text is empty,
    // matches no accepted code and is refused below.
    const Json& code = entry.is_object() ? member_or_null(entry, "CODE") : Json();
    const Json& value = entry.is_object() ? member_or_null(entry, "VALUE") : Json();
    const std::string code_text = code.is_string() ? code.get<std::string>() : std::string();
    const bool accepted = std::find(rule.settings.begin(), rule.settings.end(), code_text) != rule.settings.end();
    if (!accepted || !seen.insert(code_text).second || !value.is_string())
      return fail("Unrelated or invalid report setting");
    // The normalized text is used only as a check. The setting keeps the text as it was sent,
    // spaces included.
    if (code_text == kitchen_design_setting) {
      if (auto design = report_json_normalize(value); !design) return std::unexpected(design.error());
    }
    settings.push_back({code_text, value.get<std::string>()});
  }
  return settings;
}

// Maps the name keys of the type's stored rows to their ids. If two stored rows share a key, the
// one read last gives the id.
Result<std::map<std::string, std::int64_t>> stored_design_ids(Connection& db, std::string_view report_type) {
  auto stmt = db.prepare("SELECT report_name,id FROM report_choice WHERE UPPER(TRIM(report_type))=UPPER(?)");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_text(1, report_type); !bound) return std::unexpected(bound.error());
  std::map<std::string, std::int64_t> ids;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    ids[design_name_key(stmt->column_text(0))] = stmt->column_int64(1);
  }
  return ids;
}

// Stops at the first failing statement and leaves earlier ones in place, so it must run inside a
// transaction that the caller rolls back.
Result<void> designs_write(Connection& db, std::string_view report_type, const std::vector<CheckedDesign>& designs,
                           const std::vector<CheckedSetting>& settings) {
  // The ids must be read before the DELETE, which removes the rows they come from. Both statements
  // use the same condition, so a row stored as ' receipt' is both found and removed.
  auto ids = stored_design_ids(db, report_type);
  if (!ids) return std::unexpected(ids.error());
  if (auto done = execute_with_values(db, "DELETE FROM report_choice WHERE UPPER(TRIM(report_type))=UPPER(?)",
                                      {std::string(report_type)});
      !done)
    return done;
  for (const CheckedDesign& design : designs) {
    auto id = ids->find(design.key);
    // A new name binds an empty value, and SQLite then assigns the id. An old id can be inserted
    // again because its row is already gone.
    const ParamValue id_value = id == ids->end() ? ParamValue{} : ParamValue{id->second};
    // Both time columns are set to the moment of the replacement, also for a design that keeps its
    // id.
    if (auto done = execute_with_values(
            db,
            "INSERT INTO report_choice (id,report_type,report_name,is_default,fields_config,paper_size,printer_choice,"
            "margin_top,margin_right,margin_bottom,margin_left,created_at,updated_at,is_system) VALUES "
            "(?,?,?,?,?,?,?,?,?,?,?,strftime('%Y-%m-%dT%H:%M:%fZ','now'),strftime('%Y-%m-%dT%H:%M:%fZ','now'),?)",
            {id_value, std::string(report_type), design.name, std::int64_t{design.is_default ? 1 : 0},
             design.fields_config, design.paper_size, design.printer_choice, design.margins[0], design.margins[1],
             design.margins[2], design.margins[3], std::int64_t{design.is_system ? 1 : 0}});
        !done)
      return done;
  }
  // The upsert relies on CODE being unique. Codes that were not sent keep their stored values.
  for (const CheckedSetting& setting : settings) {
    if (auto done = execute_with_values(
            db,
            "INSERT INTO setting_preference(CODE,VALUE) VALUES(?,?) ON CONFLICT(CODE) DO UPDATE SET VALUE=excluded.VALUE",
            {setting.code, setting.value});
        !done)
      return done;
  }
  return {};
}

}  // namespace

Result<std::string> report_json_normalize(const Json& value) {
  // Text is parsed and must hold an object or array at its top level, so "42" is refused although
  // it is valid JSON.
  if (value.is_string()) {
    auto parsed = records::read_json_text(value.get_ref<const std::string&>());
    if (!parsed || !(parsed->is_object() || parsed->is_array())) return fail("Invalid report JSON");
    return shared::to_compact_json(*parsed);
  }
  if (!value.is_object() && !value.is_array()) return fail("Invalid report JSON");
  return shared::to_compact_json(value);
}

Result<std::int64_t> replace_report_designs(Connection& db, std::string_view report_type, const Json& tables) {
  const auto& rules = report_type_rules();
  // The match is exact, so "receipt" is unsupported here, while the rows' own report_type is
  // compared without regard to case or outer spaces.
  auto rule = std::find_if(rules.begin(), rules.end(), [&](const ReportTypeRule& r) { return r.type == report_type; });
  if (rule == rules.end()) return fail("Unsupported report type");
  if (!tables.is_object()) return fail("Incomplete report designs");
  auto list = tables.find("report_choice");
  if (list == tables.end() || !list->is_array()) return fail("Incomplete report designs");
  // Only the kitchen type may send an empty list, since its content lies in the settings. For
  // other types an empty list would delete every design.
  if (list->size() > report_designs_max || (list->empty() && report_type != kitchen_type))
    return fail("Empty or oversized report designs");

  std::vector<CheckedDesign> designs;
  std::set<std::string> names_seen;
  for (const Json& entry : *list) {
    // A row that is not an object is checked as an empty one and so fails on its missing report
    // type.
    static const Json no_members = Json::object();
    auto design = design_check(entry.is_object() ? entry : no_members, report_type, names_seen);
    if (!design) return std::unexpected(design.error());
    designs.push_back(std::move(*design));
  }
  // Having no default at all is accepted.
  if (std::count_if(designs.begin(), designs.end(), [](const CheckedDesign& d) { return d.is_default; }) > 1)
    return fail("Multiple default reports");
  auto settings = settings_check(tables, *rule);
  if (!settings) return std::unexpected(settings.error());
  if (report_type == kitchen_type && std::none_of(settings->begin(), settings->end(), [](const CheckedSetting& s) {
        return s.code == kitchen_design_setting;
      }))
    return fail("Incomplete kitchen design");

  // SQLite refuses BEGIN inside an open transaction. Returning here without a ROLLBACK matters,
  // because that would undo work this call did not start.
  if (auto begun = db.exec("BEGIN"); !begun) return std::unexpected(begun.error());
  if (auto written = designs_write(db, report_type, designs, *settings); !written) {
    (void)db.exec("ROLLBACK");
    return std::unexpected(written.error());
  }
  // A failed COMMIT can leave the transaction open, so it is rolled back to keep the connection
  // usable for the next BEGIN.
  if (auto committed = db.exec("COMMIT"); !committed) {
    (void)db.exec("ROLLBACK");
    return std::unexpected(committed.error());
  }
  return static_cast<std::int64_t>(designs.size());
}

Result<std::int64_t> report_designs_replace_run(LocalDb& local_db, std::string_view report_type, const Json& tables) {
  return with_shared_connection(local_db,
                                [&](Connection& db) { return replace_report_designs(db, report_type, tables); });
}

}  // namespace vontrel::localdb
