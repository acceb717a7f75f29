#pragma once
// The sale documents of the accounting cloud API, played on a FakeArdenoApi:
// cash sales and sales credit notes with their lookup by number and their
// update (void) by key, and the customer payments and refunds that knock
// off against them. Numbers are unique per collection; a second document
// with a taken number is refused in a 200 answer whose "message" reports a
// duplicate value in the collection's unique index, as the service does.
// Each taken document gets a key of its own, counted from a start that no
// other number in the tests shares.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_ardeno_api.hpp"

namespace vontrel::testing {

class FakeCloudDocuments {
 public:
  using Json = nlohmann::ordered_json;

  // Installs the routes on `api`, which must outlive this object's use.
  explicit FakeCloudDocuments(FakeArdenoApi& api);

  // The next POST to `path` takes the document and then answers 504, as a
  // gateway that lost the answer of a write that went through.
  void lose_answer_of_next_post(const std::string& path);
  // The next POST to `path` is answered 500 and takes nothing.
  void fail_next_post(const std::string& path);

  // The documents a collection holds ("/cashsales", "/salescreditnote",
  // "/customerpayment", "/customerrefund"), in the order taken, each as
  // posted with "dockey" set, and "updatecount" and "cancelled" as the last
  // update left them.
  std::vector<Json> documents(const std::string& path) const;

 private:
  struct Collection {
    std::string index_name;  // of the unique document number
    std::vector<Json> documents;
  };

  FakeReply post_document(const std::string& path, const ArdenoApiCall& call);
  FakeReply find_document(const std::string& path, const ArdenoApiCall& call);
  FakeReply update_document(const std::string& path, std::int64_t dockey, const ArdenoApiCall& call);
  // Whether the knock-off entries name sale documents that exist.
  bool knockoffs_known(const Json& body) const;

  FakeArdenoApi& api_;
  mutable std::mutex mutex_;
  std::map<std::string, Collection> collections_;
  std::set<std::string> lose_answer_;
  std::set<std::string> fail_;
  std::int64_t next_dockey_ = 7001;
};

}  // namespace vontrel::testing
