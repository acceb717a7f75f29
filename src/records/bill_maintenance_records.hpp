#pragma once
// Records of the supervised bill changes (bill number, project code) and of
// the duplicate bill repair. Keys are snake_case. Read them with
// read_from_value<R> from the argument `req`; RepairRow is also written
// (the preview's rows) with to_json.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record_io.hpp"

namespace vontrel::records {

// pos_db_change_bill_number
struct ChangeBillNumberRequest {
  std::int64_t dockey = 0;
  std::string old_docno;
  std::string new_docno;
  std::string confirmation;
  std::string cashier_id;
  std::string cashier_name;
  std::string authorizer_id;
  std::string authorizer_name;
  bool master_authorized = false;
  std::optional<bool> posting_status;
};

// pos_db_change_project_code
struct ChangeProjectCodeRequest {
  std::int64_t dockey = 0;
  std::string docno;
  std::string old_project;
  std::string new_project;
  std::string confirmation;
  std::string cashier_id;
  std::string cashier_name;
  std::string authorizer_id;
  std::string authorizer_name;
  bool master_authorized = false;
};

// The Cash Sales numbering that new bill numbers are drawn from.
struct BillSequence {
  std::string key;
  std::string prefix;
  std::string suffix;
  std::uint64_t width = 0;
};

// One bill of a duplicate repair, as the preview proposes it and as the
// front end confirms it.
struct RepairRow {
  std::int64_t dockey = 0;
  std::string docno;
  std::string docdate;
  std::string docref4;
  std::optional<std::string> newdocno;
  std::string status;
  std::int64_t counter_id = 0;
  bool posted = false;
  bool operator==(const RepairRow&) const = default;
};

struct RepairAuthorizer {
  std::string cashier_id;
  std::string cashier_name;
  std::string authorizer_id;
  std::string authorizer_name;
  bool master_authorized = false;
};

// pos_db_repair_duplicate_bills: no `confirmed_rows` is a preview; a list,
// even an empty one, is a repair of exactly those rows.
struct RepairRequest {
  BillSequence sequence;
  std::optional<std::vector<RepairRow>> confirmed_rows;
  std::optional<RepairAuthorizer> authorizer;
};

}  // namespace vontrel::records
