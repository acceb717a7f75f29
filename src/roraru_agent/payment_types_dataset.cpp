#include "roraru_agent/payment_types_dataset.hpp"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "records/json_answer.hpp"
#include "roraru_agent/apply_frame.hpp"
#include "roraru_agent/counter_db.hpp"
#include "roraru_agent/table_reconcile.hpp"
#include "shared/ascii.hpp"
#include "shared/json_value_text.hpp"
#include "shared/json_writer.hpp"
#include "shared/white_space.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

constexpr std::size_t longest_terminal_address = 256;
constexpr std::string_view h2h_gateway_id = "gateway:H2H DuitNow";

struct H2hSetting {
  std::string_view code;
  std::string_view fallback;  // when the payload lacks it
  std::size_t longest;
};

// In the order they are written.
constexpr H2hSetting h2h_settings[] = {
    {"H2HEnvironment", "production", 10},
    {"H2HMerchantID", "", 15},
    {"H2HTerminalID", "", 8},
    {"H2HPrivateKey", "", 10'000},
};

// A row field by name: exactly, else the first in ASCII letter case.
const Json* payment_field(const Json& row, std::string_view name) {
  return shared::find_member_exact_then_ignore_case(row, name);
}

bool is_default_payment(const Json& row) {
  const Json* mark = payment_field(row, "isDefault");
  if (mark == nullptr) return false;
  if (mark->is_number_integer()) return *mark == 1;
  return mark->is_string() && mark->get_ref<const std::string&>() == "1";
}

// 1 on, 0 off; none for a value that is neither.
std::optional<std::int64_t> payment_type_active(const Json* value) {
  if (value == nullptr || value->is_null()) return 1;
  if (value->is_number_integer()) {
    if (*value == 1) return 1;
    if (*value == 0) return 0;
    return std::nullopt;
  }
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    if (text == "1") return 1;
    if (text == "0") return 0;
  }
  return std::nullopt;
}

Result<std::int64_t> run_payment_statement(localdb::Connection& db, std::string_view sql,
                                           const std::vector<localdb::ParamValue>& values) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = localdb::bind_param_values(*statement, values); !bound) return std::unexpected(bound.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (*row) return statement->column_int64(0);
  return db.changes();
}

// The rows of one table of the payload: the objects among its elements,
// built one at a time (no other element is ever read), and whether the
// table is there and is an array.
struct SentRows {
  bool present = false;
  bool array = false;
  std::size_t elements = 0;
  std::vector<Json> objects;
};

SentRows sent_table_rows(records::JsonPlace tables, std::string_view name) {
  SentRows rows;
  const records::JsonPlace table = tables[name];
  rows.present = table.exists();
  rows.array = table.is_array();
  for (const records::JsonPlace& element : table.elements()) {
    ++rows.elements;
    if (element.is_object()) rows.objects.push_back(element.to_json());
  }
  return rows;
}

Result<void> apply_payment_type_rows(localdb::Connection& db, const SentRows& rows) {
  constexpr const char* invalid = "Roraru payment gateway settings are invalid";
  if (!rows.array) return fail(invalid);
  if (auto created = db.exec(
          "CREATE TABLE IF NOT EXISTS payment_type (id INTEGER PRIMARY KEY, code TEXT DEFAULT '', isactive INTEGER "
          "DEFAULT 1, ip TEXT DEFAULT NULL)");
      !created) {
    return fail(fmt::format("create payment gateway settings: {}", created.error().message));
  }
  auto ip_columns = run_payment_statement(
      db, "SELECT COUNT(*) FROM pragma_table_info('payment_type') WHERE name='ip' COLLATE NOCASE", {});
  if (!ip_columns) return fail(fmt::format("read payment gateway columns: {}", ip_columns.error().message));
  if (*ip_columns == 0) {
    if (auto added = db.exec("ALTER TABLE payment_type ADD COLUMN ip TEXT DEFAULT NULL"); !added) {
      return fail(fmt::format("add payment gateway IP: {}", added.error().message));
    }
  }
  std::set<std::string> seen;
  for (const Json& row : rows.objects) {
    const Json* code_member = payment_field(row, "code");
    const std::string code(shared::trim(code_member != nullptr && code_member->is_string()
                                            ? code_member->get_ref<const std::string&>()
                                            : std::string_view()));
    const std::string compared = shared::ascii_lower(code);
    bool accepted = false;
    for (std::string_view known : integrated_payment_codes) accepted = accepted || known == compared;
    if (!accepted) continue;
    if (!seen.insert(compared).second) return fail(invalid);
    auto active = payment_type_active(payment_field(row, "isactive"));
    if (!active) return fail(invalid);
    const Json* ip_member = payment_field(row, "ip");
    std::optional<std::string> ip;
    if (ip_member != nullptr && !ip_member->is_null()) {
      if (!ip_member->is_string() || ip_member->get_ref<const std::string&>().size() > longest_terminal_address) {
        return fail(invalid);
      }
      ip = std::string(shared::trim(ip_member->get_ref<const std::string&>()));
    }
    const localdb::ParamValue ip_value = ip ? localdb::ParamValue(*ip) : localdb::ParamValue();
    auto inserted = run_payment_statement(
        db,
        "INSERT INTO payment_type (id,code,isactive,ip) SELECT COALESCE(MAX(id),0)+1,?,?,? FROM payment_type HAVING "
        "NOT EXISTS (SELECT 1 FROM payment_type WHERE LOWER(TRIM(code))=LOWER(?))",
        {code, *active, ip_value, code});
    if (!inserted) return fail(fmt::format("insert payment gateway settings: {}", inserted.error().message));
    if (ip) {
      auto saved = run_payment_statement(db, "UPDATE payment_type SET isactive=?,ip=? WHERE LOWER(TRIM(code))=LOWER(?)",
                                         {*active, *ip, code});
      if (!saved) return fail(fmt::format("save payment gateway settings: {}", saved.error().message));
    } else {
      auto saved = run_payment_statement(db, "UPDATE payment_type SET isactive=? WHERE LOWER(TRIM(code))=LOWER(?)",
                                         {*active, code});
      if (!saved) return fail(fmt::format("save payment gateway Use: {}", saved.error().message));
    }
  }
  return {};
}

bool has_pem_markers(std::string_view key) {
  auto both = [&](std::string_view kind) {
    return key.find(fmt::format("-----BEGIN {}-----", kind)) != std::string_view::npos &&
           key.find(fmt::format("-----END {}-----", kind)) != std::string_view::npos;
  };
  return both("PRIVATE KEY") || both("RSA PRIVATE KEY");
}

// Trimmed, one enclosing pair of brackets taken off, trimmed again.
std::string unbracketed(std::string_view value) {
  std::string_view text = shared::trim(value);
  if (text.size() > 1 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  return std::string(shared::trim(text));
}

// The four payment_property rows of "gateway:H2H DuitNow", all rewritten in
// square brackets when the payload carries at least one of them. Runs in
// the caller's transaction. Its failure texts never carry the values.
Result<void> apply_h2h_gateway(localdb::Connection& db, const SentRows& rows) {
  constexpr const char* invalid = "H2H settings are invalid";
  if (!rows.present) return {};
  if (!rows.array) return fail(invalid);
  std::array<std::optional<std::string>, std::size(h2h_settings)> values;
  bool kept = false;
  for (const Json& row : rows.objects) {
    const Json* id = payment_field(row, "id");
    const Json* code = payment_field(row, "code");
    if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>() != h2h_gateway_id) continue;
    if (code == nullptr || !code->is_string()) continue;
    for (std::size_t i = 0; i < std::size(h2h_settings); ++i) {
      if (code->get_ref<const std::string&>() != h2h_settings[i].code) continue;
      const Json* value = payment_field(row, "value");
      if (value == nullptr || !value->is_string()) return fail(invalid);
      if (values[i]) return fail(invalid);
      values[i] = unbracketed(value->get_ref<const std::string&>());
      kept = true;
    }
  }
  if (!kept) return {};
  for (std::size_t i = 0; i < std::size(h2h_settings); ++i) {
    if (!values[i]) values[i] = std::string(h2h_settings[i].fallback);
  }
  const std::string& environment = *values[0];
  if ((environment != "sandbox" && environment != "production") || values[1]->size() > h2h_settings[1].longest ||
      values[2]->size() > h2h_settings[2].longest || values[3]->size() > h2h_settings[3].longest) {
    return fail(invalid);
  }
  if (!values[3]->empty() && !has_pem_markers(*values[3])) return fail("Select an RSA private-key PEM file");
  for (std::size_t i = 0; i < std::size(h2h_settings); ++i) {
    const std::string code(h2h_settings[i].code);
    if (!run_payment_statement(db, "DELETE FROM payment_property WHERE id=? AND code=?",
                               {std::string(h2h_gateway_id), code})) {
      return fail("Could not update H2H gateway settings");
    }
    if (!run_payment_statement(db, "INSERT INTO payment_property (id,code,value) VALUES (?,?,?)",
                               {std::string(h2h_gateway_id), code, "[" + *values[i] + "]"})) {
      return fail("Could not save H2H gateway settings");
    }
  }
  return {};
}

// The name of the one payment the payload marks as the default; none when
// it marks none.
Result<std::optional<std::string>> sent_default_payment_name(const SentRows& payments) {
  const Json* default_row = nullptr;
  for (const Json& row : payments.objects) {
    if (!is_default_payment(row)) continue;
    if (default_row != nullptr) return fail("Roraru Payment Types has multiple defaults");
    default_row = &row;
  }
  std::optional<std::string> default_name;
  if (default_row != nullptr) {
    const Json* name = payment_field(*default_row, "payment_name");
    if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>().empty()) {
      return fail("Roraru default payment has no name");
    }
    default_name = name->get<std::string>();
  }
  return default_name;
}

// The counter's one default payment, by name, or none.
Result<void> default_payment_write(localdb::Connection& db, const std::optional<std::string>& default_name) {
  if (default_name) {
    auto count = run_payment_statement(db, "SELECT COUNT(*) FROM payments WHERE payment_name = ? COLLATE NOCASE",
                                       {*default_name});
    if (!count) return fail(fmt::format("find default payment: {}", count.error().message));
    if (*count != 1) return fail(fmt::format("Default payment {} is not unique on this counter", *default_name));
  }
  if (auto cleared = db.exec("UPDATE payments SET isDefault = 0"); !cleared) {
    return fail(fmt::format("clear default payment: {}", cleared.error().message));
  }
  if (default_name) {
    if (auto set = run_payment_statement(db, "UPDATE payments SET isDefault = 1 WHERE payment_name = ? COLLATE NOCASE",
                                         {*default_name});
        !set) {
      return fail(fmt::format("set default payment: {}", set.error().message));
    }
  }
  return {};
}

// The payload's settings and its applied mark, written and committed in the
// transaction the caller began.
Result<void> payment_types_write(localdb::Connection& db, const std::optional<std::string>& default_name,
                                 const SentRows& types, const SentRows& gateway_rows, std::int64_t revision,
                                 std::string_view checksum) {
  if (auto defaulted = default_payment_write(db, default_name); !defaulted) return defaulted;
  if (types.present) {
    if (auto applied = apply_payment_type_rows(db, types); !applied) return applied;
  }
  if (auto gateway = apply_h2h_gateway(db, gateway_rows); !gateway) return gateway;
  if (auto created = create_applied_marker_table(db); !created) {
    return fail(fmt::format("create Roraru applied marker: {}", created.error().message));
  }
  if (auto recorded = record_applied_marker(db, "payment_types", revision, checksum); !recorded) {
    return fail(fmt::format("record payment default revision: {}", recorded.error().message));
  }
  if (auto committed = db.exec("COMMIT"); !committed) {
    return fail(fmt::format("commit payment default: {}", committed.error().message));
  }
  return {};
}

// The payload read where it lies: only the object rows of its three tables
// are built.
Result<void> apply_sent_payment_types(records::JsonPlace payload, std::int64_t revision, std::string_view checksum) {
  const records::JsonPlace tables = payload["tables"];
  const SentRows payments = sent_table_rows(tables, "payments");
  if (!payments.array) return fail("Roraru Payment Types payload is missing payments");
  if (payments.elements == 0) return fail("Roraru Payment Types payload is empty");
  const SentRows types = sent_table_rows(tables, "payment_type");
  const SentRows gateway_rows = sent_table_rows(tables, "payment_property");
  const auto default_name = sent_default_payment_name(payments);
  if (!default_name) return std::unexpected(default_name.error());

  auto db = open_counter_db_for("payments", CounterDbMode::read_write);
  if (!db) return std::unexpected(db.error());
  if (auto begun = write_transaction_begin(*db); !begun) {
    return fail(fmt::format("begin payment default transaction: {}", begun.error().message));
  }
  auto written = payment_types_write(*db, *default_name, types, gateway_rows, revision, checksum);
  if (!written && !db->autocommit()) (void)db->exec("ROLLBACK");
  return written;
}

}  // namespace

Result<void> apply_payment_types_dataset(records::JsonPlace payload, std::int64_t revision, std::string_view checksum) {
  return apply_sent_payment_types(payload, revision, checksum);
}

Result<Json> read_payment_types_snapshot() {
  auto db = open_counter_db_for("payments", CounterDbMode::read_only);
  if (!db) return std::unexpected(db.error());
  Json tables = Json::object();
  for (std::string_view table : {"payments", "payment_property", "payment_type", "setting_payment_property"}) {
    auto rows = read_table_rows(*db, table);
    if (!rows) return std::unexpected(rows.error());
    tables[std::string(table)] = std::move(*rows);
  }
  return tables;
}

}  // namespace vontrel::roraru_agent
