#pragma once
// A master-data resource of the fake cloud API with records that persist
// between requests, as the price tag and stock group writes need: the list
// ("/{resource}/" and "/{resource}"), one record ("/{resource}/{code}") read
// and written back, and a create (POST "/{resource}").
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_ardeno_api.hpp"

namespace vontrel::testing {

class FakeMasterRecords {
 public:
  using Record = nlohmann::ordered_json;

  // Serves `resource` (such as "pricetag") on `api`; both must outlive the
  // requests.
  FakeMasterRecords(FakeArdenoApi& api, std::string resource);

  // A stored record, found by its "code" member in any letter case of the key.
  void add(Record record);
  std::optional<Record> find(const std::string& code) const;

  // Applied to each record that a write stores (a service that changes
  // values on the way).
  void alter_stored(std::function<void(Record&)> alter);
  // The body answered to a POST or PUT; a body whose "success" is false
  // stores nothing. Default {"success":true}.
  void answer_writes(std::string body);

 private:
  FakeReply list(const ArdenoApiCall& call) const;
  FakeReply create(const ArdenoApiCall& call);
  FakeReply write(const std::string& code, const ArdenoApiCall& call);
  void serve_code(const std::string& code);

  FakeArdenoApi& api_;
  std::string resource_;
  mutable std::mutex mutex_;
  std::vector<Record> records_;
  std::function<void(Record&)> alter_;
  std::string write_answer_ = R"({"success":true})";
};

}  // namespace vontrel::testing
