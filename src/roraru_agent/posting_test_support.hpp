#pragma once
// What the center posting tests share: a counter database from the template
// with one closed session of two bills and a bill outside any session, and
// the commands the center sends about them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "roraru_agent/posting_request.hpp"
#include "roraru_agent/test_support.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {

// Session 7 (closed) with two bills; a third bill outside any session.
inline constexpr const char* posting_counter_sql =
    "INSERT INTO cb_hd (id, closed, opendatetime, closedatetime, docdate, postDocNo) VALUES "
    "(7, 1, '2024-05-01 08:15:00', '2024-05-01 22:00:00', '2024-05-01', '');"
    "INSERT INTO sl_cs (dockey, docno, docdate, docamt, cancelled, usc_closeCb_hd_Id, usc_closed, usc_posted) VALUES "
    "(1, 'C1-0001', '2024-05-01', 12.5, 0, 7, 1, 0), (2, 'C1-0002', '2024-05-01', 7.25, 0, 7, 1, 0),"
    "(3, 'C1-0003', '2024-05-02', NULL, 1, 0, 1, 0);"
    "INSERT INTO sl_csdtl (dockey, itemcode, sqty) VALUES (1, 'A', 1);";

inline std::string request_id_of(char digit) { return std::string(32, digit); }

inline const std::string post_snapshot_id = request_id_of('a');
inline constexpr const char* bill_selection = R"({"kind":"bill","key":"C1-0001"})";

inline Json post_snapshot_command(const std::string& selection) {
  return roraru_json(R"({"edition":"RETAIL","operation":"snapshot","purpose":"post","selection":)" + selection + "}");
}

struct PostingCounter {
  AgentHome home;
  PostingCounter() {
    home.create_counter_db();
    home.sql(posting_counter_sql);
  }
  Result<Json> run(const std::string& request_id, const Json& command, std::int64_t now) const {
    return roraru_posting_request(home.counter_db(), counter_edition, request_id, command, now);
  }
  // A "post" snapshot of `selection` at `now`; its fingerprint.
  std::string post_snapshot(std::int64_t now, const std::string& selection = bill_selection) const {
    auto snapshot = run(post_snapshot_id, post_snapshot_command(selection), now);
    EXPECT_TRUE(snapshot.has_value()) << snapshot.error().message;
    return snapshot ? (*snapshot)["fingerprint"].get<std::string>() : std::string();
  }
};

inline Json apply_command(const std::string& fingerprint, Json changes,
                          const std::string& snapshot_id = post_snapshot_id) {
  Json command = Json::object();
  command["edition"] = "RETAIL";
  command["operation"] = "apply";
  command["snapshotRequestId"] = snapshot_id;
  command["fingerprint"] = fingerprint;
  command["changes"] = std::move(changes);
  return command;
}

inline Json one_change(const char* table, std::int64_t rowid, Json values) {
  Json change = Json::object();
  change["table"] = table;
  change["rowid"] = rowid;
  change["values"] = std::move(values);
  return Json::array({change});
}

}  // namespace vontrel::roraru_agent
