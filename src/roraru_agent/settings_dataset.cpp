/*
 * Checks a received settings payload in full, then writes it to the counter database in one apply
 * frame, and reads the same tables back as a snapshot. On the way in, sent_settings picks the
 * tables out of the received text, checked_settings_payload returns either the first fault or a
 * SettingsPayload, and apply_sent_settings writes the setting rows and then the member rules. The
 * write functions rely on those checks and do not repeat them. A setting's value is read from its
 * row's text twice, once to check it and once to write it.
 */
#include "roraru_agent/settings_dataset.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "roraru_agent/apply_frame.hpp"
#include "roraru_agent/counter_db.hpp"
#include "roraru_agent/table_reconcile.hpp"
#include "shared/ascii.hpp"
#include "shared/json_value_text.hpp"
#include "shared/white_space.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

constexpr std::size_t most_setting_rows = 1000;
constexpr std::size_t most_member_rules = 1000;
constexpr std::size_t longest_setting_code = 100;
constexpr std::size_t longest_price_tag = 100;
constexpr std::size_t longest_setting_value = 20'000;
constexpr std::size_t longest_image_value = 2'500'000;

// A checked row: its code, and the row as sent, from which its value is
// read again when it is written, so a payload's values are never all held
// at once.
struct SettingRow {
  // Kept in the spelling sent, because the general update matches CODE exactly; the lists of codes
  // are searched with a lower-case copy.
  std::string code;
  ReconcileRow sent;
};

struct MemberRule {
  std::string price_tag;  // as sent
  // 0, 1 or 2; the two flags below are 0 or 1.
  std::int64_t point_mode = 0;
  // Both rates are finite and not negative once checked.
  double value_per_point = 0;
  double redeem_value = 0;
  std::int64_t use_voucher = 0;
  std::int64_t membership_expiration = 0;
};

// Filled only by checked_settings_payload, so its rows have distinct codes and string values, and
// its rules have distinct tags, both compared without regard to ASCII case.
struct SettingsPayload {
  std::vector<SettingRow> rows;
  std::vector<MemberRule> rules;
};

// Returns null both for a missing member and for one that is not a string, so callers report the
// two alike. The pointer leads into `object` and is good only while that value stays unchanged.
const std::string* settings_text_member(const Json& object, std::string_view name) {
  const Json* member = shared::find_member(object, name);
  return member != nullptr && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

// The comparison is exact. For the code lists the caller must pass lower-case text; an inputType
// is compared in the case it was sent in.
bool contains_code(std::span<const std::string_view> codes, std::string_view lower) {
  for (std::string_view code : codes) {
    if (code == lower) return true;
  }
  return false;
}

// Every leading "[" and trailing "]" removed.
std::string_view strip_brackets(std::string_view text) {
  while (!text.empty() && text.front() == '[') text.remove_prefix(1);
  while (!text.empty() && text.back() == ']') text.remove_suffix(1);
  return text;
}

// Accepts the whole numbers 0 to 3 in any spelling from_chars reads, with or without brackets and
// blanks. " [2.0] " becomes "2.0" and passes; "1.5" fails the floor test and "4" fails the range.
bool is_point_decimal(std::string_view value) {
  const std::string_view number = shared::trim(strip_brackets(shared::trim(value)));
  double parsed = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed);
  // from_chars reports no error when it stops early, so the end is compared too: "2x" parses as 2
  // with `end` left at the "x".
  if (number.empty() || error != std::errc() || end != number.data() + number.size()) return false;
  // from_chars also reads "inf" and "nan", which isfinite turns away.
  return std::isfinite(parsed) && parsed >= 0 && parsed <= 3 && parsed == std::floor(parsed);
}

// The settings whose values are checked before anything is written.
Result<void> check_own_rule_setting(std::string_view code, std::string_view value) {
  // The trimmed text serves the comparisons only. A value that passes goes on as sent, so " [7] "
  // is stored with its blanks.
  const std::string_view trimmed = shared::trim(value);
  if (shared::eq_ignore_ascii_case(code, "g_pointDecimal") && !is_point_decimal(value)) {
    return fail("Invalid Point Decimal");
  }
  // These are literal spellings, so blanks are allowed outside the brackets but not inside: " [7]
  // " passes and "[ 7 ]" fails.
  if (shared::eq_ignore_ascii_case(code, "g_scaleCodeLength") && trimmed != "6" && trimmed != "7" && trimmed != "[6]" &&
      trimmed != "[7]") {
    return fail("Invalid Scale Barcode Code Length");
  }
  if (shared::eq_ignore_ascii_case(code, "g_backupIncludeProductImages") && trimmed != "0" && trimmed != "1" &&
      trimmed != "[0]" && trimmed != "[1]") {
    return fail("Invalid product image backup setting");
  }
  return {};
}

// A flag: a JSON integer from 0 to `most`; 1.0 and negatives are not.
std::optional<std::int64_t> member_flag(const Json& rule, std::string_view name, std::int64_t most) {
  const Json* member = shared::find_member(rule, name);
  if (member == nullptr || !member->is_number_integer()) return std::nullopt;
  // The JSON library holds parsed non-negative integers as unsigned. Comparing before the cast
  // keeps 18446744073709551615 from turning into -1.
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(most)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  const auto value = member->get<std::int64_t>();
  if (value < 0 || value > most) return std::nullopt;
  return value;
}

// Takes integers as well as fractions, so 1 and 1.0 give the same rate; a missing, non-numeric or
// negative member gives nullopt.
std::optional<double> member_rate(const Json& rule, std::string_view name) {
  const Json* member = shared::find_member(rule, name);
  if (member == nullptr || !member->is_number()) return std::nullopt;
  const double value = member->get<double>();
  if (!std::isfinite(value) || value < 0) return std::nullopt;
  return value;
}

// An empty array is valid and gives no rules. The first faulty rule ends the check, and its
// message stands for the whole payload.
Result<std::vector<MemberRule>> checked_member_rules(const Json& rules) {
  if (!rules.is_array() || rules.size() > most_member_rules) return fail("Roraru Member rules are invalid");
  std::vector<MemberRule> checked;
  std::set<std::string> tags;  // upper case
  for (const Json& rule : rules) {
    const std::string* tag = settings_text_member(rule, "pricetag");
    if (tag == nullptr || tag->size() > longest_price_tag || shared::trim(*tag).empty()) {
      return fail("Roraru Member price tag is invalid");
    }
    // Tags are folded to upper case because the database statements match them with NOCASE, which
    // folds ASCII letters only. Without this, "vip" and "VIP" in one payload would replace each
    // other's rule.
    if (!tags.insert(shared::ascii_upper(*tag)).second) return fail("Roraru Member rules have duplicate tags");
    MemberRule checked_rule{*tag};
    // The pairs hold pointers into checked_rule, so both loops must finish before the rule is
    // moved into the vector.
    const std::pair<std::string_view, std::int64_t*> flags[] = {
        {"pointMode", &checked_rule.point_mode},
        {"use_voucher", &checked_rule.use_voucher},
        {"membership_expiration", &checked_rule.membership_expiration}};
    for (const auto& [name, target] : flags) {
      auto flag = member_flag(rule, name, name == "pointMode" ? 2 : 1);
      if (!flag) return fail(fmt::format("Invalid Member flag: {}", name));
      *target = *flag;
    }
    const std::pair<std::string_view, double*> rates[] = {{"value_per_point", &checked_rule.value_per_point},
                                                          {"redeem_value", &checked_rule.redeem_value}};
    for (const auto& [name, target] : rates) {
      auto rate = member_rate(rule, name);
      if (!rate) return fail(fmt::format("Invalid Member rate: {}", name));
      *target = *rate;
    }
    checked.push_back(std::move(checked_rule));
  }
  return checked;
}

// Names the two members the row checks look up. VALUE is left out because sent_setting_value reads
// it straight from the row's text.
bool is_checked_setting_member(std::string_view name) { return name == "CODE" || name == "inputType"; }

// The VALUE of a row as sent, when it is a string. Without escapes it is
// the text between its quotes, read where it lies, so a picture of
// megabytes is never copied; a string with escapes is read into `owned`.
std::optional<std::string_view> sent_setting_value(const ReconcileRow& sent, std::string& owned) {
  const records::JsonPlace value = records::JsonPlace::of_checked(sent.text)["VALUE"];
  if (auto plain = value.unescaped_text()) return plain;
  // A value such as 5 ends here as nullopt; a string with escapes goes on to be decoded.
  if (!value.is_string()) return std::nullopt;
  // The returned view then points into `owned`, so the caller must keep that string alive and
  // unchanged while it uses the value.
  owned = value.string_value();
  return owned;
}

// Checks each row in the order code, value, own rule, duplicate. That order decides which message
// a row with several faults gets.
Result<std::vector<SettingRow>> checked_setting_rows(const std::optional<std::vector<ReconcileRow>>& rows) {
  if (!rows) return fail("Roraru Settings payload has no setting_preference");
  if (rows->empty() || rows->size() > most_setting_rows) return fail("Roraru Settings payload has invalid size");
  std::vector<SettingRow> checked;
  std::set<std::string> codes;  // upper case
  // Shared by all rows, so pointers into a row's members are used within one turn of the loop
  // only, and the code is copied into the SettingRow.
  Json scratch;
  for (const ReconcileRow& sent : *rows) {
    const Json& row = reconcile_row_members(sent, scratch, is_checked_setting_member);
    const std::string* code = settings_text_member(row, "CODE");
    if (code == nullptr || code->empty() || code->size() > longest_setting_code) {
      return fail("Roraru Settings row has no code");
    }
    const std::string* input_type = settings_text_member(row, "inputType");
    const bool image = input_type != nullptr && contains_code(image_input_types, *input_type);
    std::string owned;
    const std::optional<std::string_view> value = sent_setting_value(sent, owned);
    // The limit is in bytes and depends on the inputType: 25,000 bytes pass as "CompanyLogo" but
    // fail as "textbox", whose limit is 20,000.
    if (!value || value->size() > (image ? longest_image_value : longest_setting_value)) {
      return fail("Roraru Settings row has no value");
    }
    if (auto own = check_own_rule_setting(*code, *value); !own) return std::unexpected(own.error());
    // "g_companyName" and "G_COMPANYNAME" fold to the same key, so the second insert fails. A NUL
    // can arrive as an escape in the JSON text, and SQLite functions such as length() stop at it.
    if (!codes.insert(shared::ascii_upper(*code)).second || value->find('\0') != std::string_view::npos) {
      return fail("Roraru Settings row has a duplicate code or invalid value");
    }
    checked.push_back({*code, sent});
  }
  return checked;
}

// The payload's tables as the checks see them, from the received text.
struct SentSettings {
  bool tables_object = false;
  bool extra_tables = false;
  std::optional<Json> member_rules;                       // none: not sent
  std::optional<std::vector<ReconcileRow>> setting_rows;  // none: missing or not an array
};

// st_pricetag is on the list so that sending it is no fault, but sent_settings does not pick it
// up, so nothing is written from it.
bool is_settings_table(std::string_view name) {
  return name == "setting_preference" || name == "member_pricetag" || name == "st_pricetag";
}

// One pass over the tables object; a repeated table counts with its last
// value, as the value read whole holds it.
SentSettings sent_settings(records::JsonPlace payload) {
  SentSettings sent;
  const records::JsonPlace tables = payload["tables"];
  // Returning the defaults leaves tables_object false, which checked_settings_payload reports as a
  // payload without tables.
  if (!tables.is_object()) return sent;
  sent.tables_object = true;
  records::JsonPlace rules;
  records::JsonPlace settings;
  for (const records::JsonMember& member : tables.members()) {
    // Once set, the flag stays set whatever tables follow.
    sent.extra_tables = sent.extra_tables || !is_settings_table(member.key);
    if (member.key == "member_pricetag") rules = member.value;
    if (member.key == "setting_preference") settings = member.value;
  }
  if (rules.exists()) sent.member_rules = rules.to_json();
  sent.setting_rows = sent_rows(settings);
  return sent;
}

// Member rules are checked before setting rows, so when both hold faults the rule's message is
// returned. Without a member_pricetag table the rules stay empty and the stored ones are left
// alone.
Result<SettingsPayload> checked_settings_payload(const SentSettings& sent) {
  if (!sent.tables_object) return fail("Roraru Settings payload has no tables");
  if (sent.extra_tables) return fail("Roraru Settings payload has extra tables");
  SettingsPayload checked;
  if (sent.member_rules) {
    auto checked_rules = checked_member_rules(*sent.member_rules);
    if (!checked_rules) return std::unexpected(checked_rules.error());
    checked.rules = std::move(*checked_rules);
  }
  auto rows = checked_setting_rows(sent.setting_rows);
  if (!rows) return std::unexpected(rows.error());
  checked.rows = std::move(*rows);
  return checked;
}

// Binds texts[0] to ?1, texts[1] to ?2 and so on, and returns the number of rows changed. An
// UPDATE that finds no row is a success with 0, which write_setting_value uses to decide on an
// insert.
Result<std::int64_t> run_setting_statement(localdb::Connection& db, std::string_view sql,
                                           std::span<const std::string_view> texts) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  // The texts outlive the statement; a value may be a picture of megabytes.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // SQLite numbers parameters from 1, the span from 0.
    if (auto bound = statement->bind_text_in_place(static_cast<int>(i + 1), texts[i]); !bound) {
      return std::unexpected(bound.error());
    }
  }
  if (auto ran = statement->run(); !ran) return std::unexpected(ran.error());
  return db.changes();
}

// The counter takes the center's choice only while its own product images
// are kept apart, and a counter without the row gets none.
constexpr std::string_view guarded_backup_images_sql =
    "UPDATE setting_preference SET VALUE=?1 WHERE CODE='g_backupIncludeProductImages' COLLATE NOCASE\n"
    "AND EXISTS (SELECT 1 FROM setting_preference WHERE CODE='g_separateProductImages' COLLATE NOCASE AND "
    "TRIM(VALUE, '[] ')='1')";

// The branches run from the most special code to the general one, and passing a setting over
// counts as success. The two image settings must come before the general update, which would
// otherwise write them unguarded.
Result<void> write_setting_value(localdb::Connection& db, const SettingRow& row, std::string_view value) {
  // This local switch decides whether the guarded update takes effect. As it is left alone, the
  // order of the two image rows in a payload does not change the outcome.
  if (shared::eq_ignore_ascii_case(row.code, "g_separateProductImages")) return {};
  if (shared::eq_ignore_ascii_case(row.code, "g_backupIncludeProductImages")) {
    // Stored without brackets, so "[1]" is written as "1"; the earlier check leaves only 0 or 1
    // here.
    const std::string_view choice = strip_brackets(shared::trim(value));
    const std::string_view texts[] = {choice};
    auto written = run_setting_statement(db, guarded_backup_images_sql, texts);
    if (!written) return fail(fmt::format("apply Settings {}: {}", row.code, written.error().message));
    return {};
  }
  const std::string lower = shared::ascii_lower(row.code);
  // Folding the code first stops "G_PRODUCTID" as well as "g_productId". Only the exact spelling
  // "g_registerNo" goes on to the update.
  if (contains_code(local_only_setting_codes, lower) && row.code != "g_registerNo") return {};
  const std::string_view update_texts[] = {value, row.code};
  auto updated = run_setting_statement(db, "UPDATE setting_preference SET VALUE=?1 WHERE CODE=?2", update_texts);
  if (!updated) return fail(fmt::format("apply Settings {}: {}", row.code, updated.error().message));
  // A row was updated, or the counter lacks a setting that is not a module setting; both end here
  // without an error.
  if (*updated > 0 || !contains_code(module_setting_codes, lower)) return {};
  // The order is code then value, the reverse of the update, to fit the numbering in the INSERT.
  const std::string_view insert_texts[] = {row.code, value};
  auto inserted = run_setting_statement(
      db, "INSERT INTO setting_preference (CODE,VALUE,CATEGORY) VALUES (?1,?2,'HIDDEN')", insert_texts);
  if (!inserted) return fail(fmt::format("add module Settings {}: {}", row.code, inserted.error().message));
  return {};
}

Result<void> write_setting_row(localdb::Connection& db, const SettingRow& row) {
  std::string owned;
  // The dereference rests on checked_setting_rows having found a string in this same text. `owned`
  // must outlive the call because the statement binds the text in place.
  return write_setting_value(db, row, *sent_setting_value(row.sent, owned));
}

Result<void> write_member_rule(localdb::Connection& db, const MemberRule& rule) {
  // The lookup must come before the delete, since the stored spelling may exist only in the rule
  // about to be removed. With "Gold" stored and "GOLD" sent, the new row is again named "Gold".
  auto stored = find_member_price_tag(db, rule.price_tag);
  if (!stored) return fail(fmt::format("Unknown Member price tag {}: {}", rule.price_tag, stored.error().message));
  const std::string_view tag[] = {rule.price_tag};
  // NOCASE removes the earlier rule in whatever ASCII case it was stored, so "Vip" does not stay
  // beside a new "VIP".
  if (auto removed = run_setting_statement(db, "DELETE FROM member_pricetag WHERE pricetag=?1 COLLATE NOCASE", tag);
      !removed) {
    return fail(fmt::format("replace Member price tag {}: {}", rule.price_tag, removed.error().message));
  }
  // Run as a lambda so that a failed prepare, bind or run gets the same prefix below.
  auto written = [&]() -> Result<void> {
    auto statement = db.prepare(
        "INSERT OR REPLACE INTO member_pricetag "
        "(pricetag,pointMode,value_per_point,redeem_value,use_voucher,membership_expiration) VALUES (?,?,?,?,?,?)");
    if (!statement) return std::unexpected(statement.error());
    // Binds the stored spelling, not the one sent. Each later bind runs only if the one before
    // succeeded, so the first error is kept.
    Result<void> bound = statement->bind_text(1, *stored);
    if (bound) bound = statement->bind_int64(2, rule.point_mode);
    if (bound) bound = statement->bind_double(3, rule.value_per_point);
    if (bound) bound = statement->bind_double(4, rule.redeem_value);
    if (bound) bound = statement->bind_int64(5, rule.use_voucher);
    if (bound) bound = statement->bind_int64(6, rule.membership_expiration);
    if (!bound) return bound;
    return statement->run();
  }();
  if (!written) return fail(fmt::format("apply Member price tag {}: {}", rule.price_tag, written.error().message));
  return {};
}

}  // namespace

Result<std::string> find_member_price_tag(localdb::Connection& db, std::string_view price_tag) {
  auto statement = db.prepare(
      "SELECT code FROM st_pricetag WHERE code=?1 COLLATE NOCASE UNION ALL SELECT pricetag FROM member_pricetag "
      "WHERE pricetag=?1 COLLATE NOCASE LIMIT 1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_text(1, price_tag); !bound) return std::unexpected(bound.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  // A step without a row is no database error, so the message is made here; write_member_rule puts
  // the tag in front of it.
  if (!*row) return fail("Query returned no rows");
  return statement->column_text(0);
}

namespace {

Result<void> apply_sent_settings(const SentSettings& sent, std::int64_t revision, std::string_view checksum) {
  // Done before the frame is entered, so a faulty payload is turned down without the database
  // being opened.
  auto checked = checked_settings_payload(sent);
  if (!checked) return std::unexpected(checked.error());
  const DatasetFrame frame{"settings", "Settings", ChecksumRule::strict,
                           "Local Settings revision has a different checksum"};
  // An error returned from the lambda undoes the frame's writes, so an unknown price tag in the
  // last rule also takes back the setting rows written before it.
  return apply_in_frame(frame, revision, checksum, [&](localdb::Connection& db) -> Result<void> {
    for (const SettingRow& row : checked->rows) {
      if (auto written = write_setting_row(db, row); !written) return written;
    }
    for (const MemberRule& rule : checked->rules) {
      if (auto written = write_member_rule(db, rule); !written) return written;
    }
    return {};
  });
}

}  // namespace

Result<void> apply_settings_dataset(records::JsonPlace payload, std::int64_t revision, std::string_view checksum) {
  return apply_sent_settings(sent_settings(payload), revision, checksum);
}

Result<Json> read_settings_snapshot() {
  auto db = open_counter_db_for("Settings", CounterDbMode::read_only);
  if (!db) return std::unexpected(db.error());
  Json tables = Json::object();
  auto settings = read_table_rows(*db, "setting_preference");
  if (!settings) return std::unexpected(settings.error());
  tables["setting_preference"] = std::move(*settings);
  // These two tables are optional, so each is looked up in sqlite_master first and left out of the
  // result when absent. setting_preference is read without that question.
  for (std::string_view name : {std::string_view("member_pricetag"), std::string_view("st_pricetag")}) {
    auto exists = [&]() -> Result<bool> {
      auto statement = db->prepare("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)");
      if (!statement) return std::unexpected(statement.error());
      if (auto bound = statement->bind_text(1, name); !bound) return std::unexpected(bound.error());
      auto row = statement->step();
      if (!row) return std::unexpected(row.error());
      // EXISTS yields a single row holding 0 or 1, so the column decides and not the presence of a
      // row.
      return *row && statement->column_int64(0) != 0;
    }();
    if (!exists) return fail(fmt::format("check Settings table: {}", exists.error().message));
    if (!*exists) continue;
    auto rows = read_table_rows(*db, name);
    if (!rows) return std::unexpected(rows.error());
    tables[std::string(name)] = std::move(*rows);
  }
  return tables;
}

}  // namespace vontrel::roraru_agent
