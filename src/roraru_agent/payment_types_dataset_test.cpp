#include "roraru_agent/payment_types_dataset.hpp"

#include <gtest/gtest.h>

#include "roraru_agent/test_support.hpp"
#include "shared/white_space.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::roraru_agent {
namespace {

// A private key made by the openssl command.
std::string openssl_key(const std::vector<std::string>& arguments) {
  auto tool = platform::start_process({"/usr/bin/openssl", arguments, platform::Stream::pipe, platform::Stream::pipe});
  EXPECT_TRUE(tool.has_value());
  if (!tool) return {};
  auto outcome = tool->finish("", std::chrono::steady_clock::now() + std::chrono::seconds(60));
  EXPECT_TRUE(outcome.has_value());
  return outcome ? outcome->output : std::string();
}

// {"tables":{"payments":[...],"payment_type":[...],"payment_property":[...]}}, the last two left out when empty.
std::string payment_payload(const std::string& payments, const std::string& types = "",
                            const Json& properties = nullptr) {
  std::string text = R"({"tables":{"payments":[)" + payments + "]";
  if (!types.empty()) text += R"(,"payment_type":)" + types;
  if (!properties.is_null()) text += R"(,"payment_property":)" + properties.dump();
  return text + "}}";
}

const std::string one_cash = R"({"payment_name":"CASH","isDefault":1})";

Json h2h_rows(const std::vector<std::pair<std::string, std::string>>& values,
              const std::string& id = "gateway:H2H DuitNow") {
  Json rows = Json::array();
  for (const auto& [code, value] : values) rows.push_back(Json{{"id", id}, {"code", code}, {"value", value}});
  return rows;
}

const std::string gateway_rows =
    "SELECT group_concat(code || '=' || value, ';') FROM (SELECT code, value FROM payment_property WHERE id = "
    "'gateway:H2H DuitNow' ORDER BY rowid)";

TEST(ApplyPaymentTypesDataset, TheCasesOfThePaymentTypes) {
  const std::string pkcs8 = openssl_key({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"});
  const std::string rsa = openssl_key({"genrsa", "-traditional", "1024"});
  ASSERT_NE(pkcs8.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  ASSERT_NE(rsa.find("-----BEGIN RSA PRIVATE KEY-----"), std::string::npos);
  const std::string ip_256(256, '1');
  const std::string defaults = "SELECT group_concat(payment_name || '=' || isDefault) FROM payments";
  const std::string types = "SELECT group_concat(id || '|' || code || '|' || isactive || '|' || quote(ip), ';') FROM "
                            "(SELECT * FROM payment_type ORDER BY id)";
  const ApplyCase cases[] = {
      {"no payments", "", R"({"tables":{"payment_type":[]}})", "Roraru Payment Types payload is missing payments", {}},
      {"empty payments", "", payment_payload(""), "Roraru Payment Types payload is empty", {}},
      {"rows that are no objects count but are passed over",
       "",
       payment_payload(
           R"(0,"x",[{"payment_name":"CASH","isDefault":1}],null,{"payment_name":"DuitNow","isDefault":1})"),
       "",
       {{defaults, "CASH=0,DuitNow=1"}}},
      {"payments of no objects only: every default cleared",
       "",
       payment_payload("0,1,2"),
       "",
       {{defaults, "CASH=0,DuitNow=0"}}},
      {"a repeated tables member: the last one",
       "",
       R"({"tables":{"payments":[]},"tables":{"payments":[{"payment_name":"DuitNow","isDefault":1}]}})",
       "",
       {{defaults, "CASH=0,DuitNow=1"}}},
      {"all defaults cleared",
       "",
       payment_payload(R"({"payment_name":"CASH","isDefault":0})"),
       "",
       {{defaults, "CASH=0,DuitNow=0"}}},
      {"true and 1.0 are no default",
       "",
       payment_payload(R"({"payment_name":"CASH","isDefault":true},{"payment_name":"DuitNow","isDefault":1.0})"),
       "",
       {{defaults, "CASH=0,DuitNow=0"}}},
      {"the default by name ignoring case",
       "",
       payment_payload(R"({"payment_name":"duitnow","ISDEFAULT":"1"})"),
       "",
       {{defaults, "CASH=0,DuitNow=1"}}},
      {"multiple defaults",
       "",
       payment_payload(R"({"payment_name":"CASH","isDefault":"1"},{"payment_name":"DuitNow","isDefault":"1"})"),
       "Roraru Payment Types has multiple defaults",
       {}},
      {"a default without a name",
       "",
       payment_payload(R"({"payment_name":"","isDefault":1})"),
       "Roraru default payment has no name",
       {}},
      {"a default name two methods share",
       "INSERT INTO payments (payment_name) VALUES ('Cash')",
       payment_payload(R"({"payment_name":"cash","isDefault":1})"),
       "Default payment cash is not unique on this counter",
       {}},
      {"a default name no method has",
       "",
       payment_payload(R"({"payment_name":"GRAB","isDefault":1})"),
       "Default payment GRAB is not unique on this counter",
       {}},
      {"a code across case and blanks updates the stored row",
       "DELETE FROM payment_type; INSERT INTO payment_type (id, code, isactive, ip) VALUES (7, ' NTT Card ', 1, 'old')",
       payment_payload(one_cash, R"([{"code":"ntt CARD  ","isactive":"0"},{"code":"CASH","isactive":1}])"),
       "",
       {{types, "7| NTT Card |0|'old'"}}},
      {"the same code twice",
       "",
       payment_payload(one_cash, R"([{"code":"NTT Card","isactive":1},{"code":" ntt card","isactive":0}])"),
       "Roraru payment gateway settings are invalid",
       {}},
      {"a new type in an empty table gets id 1",
       "DELETE FROM payment_type",
       payment_payload(one_cash, R"([{"code":" H2H DuitNow ","ip":" 10.1.1.9 "}])"),
       "",
       {{types, "1|H2H DuitNow|1|'10.1.1.9'"}}},
      {"isactive 2",
       "",
       payment_payload(one_cash, R"([{"code":"NTT Card","isactive":2}])"),
       "Roraru payment gateway settings are invalid",
       {}},
      {"isactive yes",
       "",
       payment_payload(one_cash, R"([{"code":"NTT Card","isactive":"yes"}])"),
       "Roraru payment gateway settings are invalid",
       {}},
      {"isactive true",
       "",
       payment_payload(one_cash, R"([{"code":"NTT Card","isactive":true}])"),
       "Roraru payment gateway settings are invalid",
       {}},
      {"an ip of 256 bytes; null keeps and '' clears",
       "DELETE FROM payment_type",
       payment_payload(one_cash, R"([{"code":"NTT Card","ip":")" + ip_256 +
                                     R"("},{"code":"NTT DuitNow","ip":""},{"code":"Bank Muamalat Card","ip":null}])"),
       "",
       {{"SELECT group_concat(length(ip)) FROM payment_type WHERE code = 'NTT Card'", "256"},
        {"SELECT quote(ip) FROM payment_type WHERE code = 'NTT DuitNow'", "''"},
        {"SELECT quote(ip) FROM payment_type WHERE code = 'Bank Muamalat Card'", "NULL"}}},
      {"an ip of 257 bytes",
       "",
       payment_payload(one_cash, R"([{"code":"NTT Card","ip":")" + ip_256 + R"(1"}])"),
       "Roraru payment gateway settings are invalid",
       {}},
      {"payment_type not an array",
       "",
       payment_payload(one_cash, "{}"),
       "Roraru payment gateway settings are invalid",
       {}},
      {"bracketed values keep one pair",
       "",
       payment_payload(one_cash, "", h2h_rows({{"H2HMerchantID", " [M0001] "}, {"H2HTerminalID", "[T1"}})),
       "",
       {{gateway_rows, "H2HEnvironment=[production];H2HMerchantID=[M0001];H2HTerminalID=[[T1];H2HPrivateKey=[]"}}},
      {"an id in other letter case is ignored",
       "",
       payment_payload(one_cash, "", h2h_rows({{"H2HMerchantID", "M9"}}, "gateway:h2h duitnow")),
       "",
       {{gateway_rows, "H2HEnvironment=[sandbox];H2HMerchantID=;H2HTerminalID=;H2HPrivateKey="}}},
      {"Sandbox",
       "",
       payment_payload(one_cash, "", h2h_rows({{"H2HEnvironment", "Sandbox"}})),
       "H2H settings are invalid",
       {}},
      {"a merchant ID of 16 bytes",
       "",
       payment_payload(one_cash, "", h2h_rows({{"H2HMerchantID", std::string(16, 'm')}})),
       "H2H settings are invalid",
       {}},
      {"a terminal ID of 9 bytes",
       "",
       payment_payload(one_cash, "", h2h_rows({{"H2HTerminalID", std::string(9, 't')}})),
       "H2H settings are invalid",
       {}},
      {"a value that is no text",
       "",
       payment_payload(one_cash, "", Json::parse(R"([{"id":"gateway:H2H DuitNow","code":"H2HTerminalID","value":5}])")),
       "H2H settings are invalid",
       {}},
      {"one code twice",
       "",
       payment_payload(one_cash, "", h2h_rows({{"H2HTerminalID", "T1"}, {"H2HTerminalID", "T2"}})),
       "H2H settings are invalid",
       {}},
      {"payment_property not an array",
       "",
       payment_payload(one_cash, "", Json::object()),
       "H2H settings are invalid",
       {}},
      {"a key without PEM markers",
       "",
       payment_payload(one_cash, "", h2h_rows({{"H2HPrivateKey", "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC"}})),
       "Select an RSA private-key PEM file",
       {}},
      {"a PKCS#8 key",
       "",
       payment_payload(one_cash, "", h2h_rows({{"H2HEnvironment", "sandbox"}, {"H2HPrivateKey", pkcs8}})),
       "",
       {{"SELECT value FROM payment_property WHERE code = 'H2HPrivateKey'",
         "[" + std::string(shared::trim(pkcs8)) + "]"},
        {"SELECT value FROM payment_property WHERE code = 'H2HEnvironment'", "[sandbox]"}}},
      {"an RSA key",
       "",
       payment_payload(one_cash, "", h2h_rows({{"H2HPrivateKey", rsa}})),
       "",
       {{"SELECT value FROM payment_property WHERE code = 'H2HPrivateKey'",
         "[" + std::string(shared::trim(rsa)) + "]"}}},
  };
  run_apply_cases(
      cases,
      [](const auto& payload, std::int64_t revision, std::string_view checksum) {
        return apply_payment_types_dataset(payload, revision, checksum);
      },
      "payment_types");
}

TEST(ApplyPaymentTypesDataset, PayloadFaultsComeBeforeTheDatabaseAndEveryDeliveryIsApplied) {
  AgentHome home;
  auto refused = apply_payment_types_dataset(
      received_payload(payment_payload(R"({"payment_name":"A","isDefault":1},{"payment_name":"B","isDefault":"1"})")),
      1, "c");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Roraru Payment Types has multiple defaults");
  EXPECT_FALSE(std::filesystem::exists(home.counter_db()));

  home.create_counter_db();
  const std::string applied_at = "SELECT applied_at FROM vontrel_roraru_applied WHERE dataset = 'payment_types'";
  ASSERT_TRUE(apply_payment_types_dataset(received_payload(payment_payload(one_cash)), 4, "c").has_value());
  const std::string first = sqlite_value(home, applied_at);
  home.sql("UPDATE payments SET isDefault = 0");
  ASSERT_TRUE(apply_payment_types_dataset(received_payload(payment_payload(one_cash)), 4, "c").has_value());
  EXPECT_NE(sqlite_value(home, applied_at), first);
  EXPECT_EQ(sqlite_value(home, "SELECT isDefault FROM payments WHERE payment_name = 'CASH'"), "1");
}

TEST(PaymentTypesSnapshot, TheFourTablesOrTheReadError) {
  AgentHome home;
  home.create_counter_db();
  auto snapshot = read_payment_types_snapshot();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message;
  EXPECT_EQ(member_names_of(*snapshot),
            (std::vector<std::string>{"payments", "payment_property", "payment_type", "setting_payment_property"}));
  EXPECT_EQ(std::to_string((*snapshot)["payment_type"].size()),
            sqlite_value(home, "SELECT count(*) FROM payment_type"));
  home.sql("DROP TABLE setting_payment_property");
  snapshot = read_payment_types_snapshot();
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_EQ(snapshot.error().message, "prepare setting_payment_property: no such table: setting_payment_property");
}

}  // namespace
}  // namespace vontrel::roraru_agent
