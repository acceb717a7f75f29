/*
 * Holds posted documents in memory, one list per collection, and answers the API's calls from
 * them. The constructor installs the POST routes and the two lookups, and each sale document taken
 * adds a PUT route for its own key. All handlers share the collections under mutex_; post_document
 * also enters FakeArdenoApi::on() while holding it, so the order of locks is this mutex first,
 * then the API's.
 */
#include "fake_cloud_documents.hpp"

#include <algorithm>
#include <cctype>

namespace vontrel::testing {
namespace {

using Json = FakeCloudDocuments::Json;

std::string lower_text(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

FakeReply json_answer(const Json& body, unsigned status = 200) { return ardeno_json_reply(body.dump(), status); }

// A refusal goes out with status 200, so a client has to read "Success" to notice it.
FakeReply refused(const std::string& message) { return json_answer(Json{{"Success", false}, {"message", message}}); }

// The sale collection a knock-off type points into.
const char* knockoff_collection(const std::string& doctype) {
  if (doctype == "IV") return "/cashsales";
  if (doctype == "CN") return "/salescreditnote";
  return nullptr;
}

}  // namespace

FakeCloudDocuments::FakeCloudDocuments(FakeArdenoApi& api) : api_(api) {
  // These lines create the collections; the handlers find them with at(), which throws for a path
  // not set up here.
  collections_["/cashsales"].index_name = "SL_CS_DOCNO";
  collections_["/salescreditnote"].index_name = "SL_CN_DOCNO";
  collections_["/customerpayment"].index_name = "AR_PM_DOCNO";
  collections_["/customerrefund"].index_name = "AR_CF_DOCNO";
  for (const auto& [path, collection] : collections_) {
    const std::string name = path;
    api_.on("POST", name, [this, name](const ArdenoApiCall& call) { return post_document(name, call); });
  }
  for (const std::string name : {"/cashsales", "/salescreditnote"}) {
    // The star is a literal part of the path, not a pattern: the number looked for comes in the
    // query's "docno".
    api_.on("GET", name + "/*", [this, name](const ArdenoApiCall& call) { return find_document(name, call); });
  }
}

// Arms one POST. Arming the same path twice before it comes still affects one, as the paths are a
// set.
void FakeCloudDocuments::lose_answer_of_next_post(const std::string& path) {
  std::lock_guard lock(mutex_);
  lose_answer_.insert(path);
}

void FakeCloudDocuments::fail_next_post(const std::string& path) {
  std::lock_guard lock(mutex_);
  fail_.insert(path);
}

std::vector<Json> FakeCloudDocuments::documents(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = collections_.find(path);
  return found == collections_.end() ? std::vector<Json>{} : found->second.documents;
}

// The caller must hold mutex_. Every entry has to match, and a missing or empty list counts as
// unknown, so a payment needs at least one knock-off.
bool FakeCloudDocuments::knockoffs_known(const Json& body) const {
  const auto entries = body.find("sdsknockoff");
  if (entries == body.end() || !entries->is_array() || entries->empty()) return false;
  for (const Json& entry : *entries) {
    const char* collection = knockoff_collection(entry.value("doctype", ""));
    if (collection == nullptr) return false;
    const auto& held = collections_.at(collection).documents;
    const std::string number = entry.value("docno", "");
    // Compared with exact letter case, unlike the lookup in find_document.
    if (std::none_of(held.begin(), held.end(), [&](const Json& doc) { return doc.value("docno", "") == number; }))
      return false;
  }
  return true;
}

FakeReply FakeCloudDocuments::post_document(const std::string& path, const ArdenoApiCall& call) {
  std::unique_lock lock(mutex_);
  // erase() both tests and disarms the failure. It comes before anything is stored, so a repeat of
  // the post can succeed.
  if (fail_.erase(path)) return json_answer(Json{{"message", "Internal server error"}}, 500);
  // With exceptions off, a malformed body parses to a discarded value, which is not an object and
  // gets the 400 below.
  Json body = Json::parse(call.body, nullptr, false);
  if (!body.is_object() || !body.contains("docno") || !body["docno"].is_string()) {
    return json_answer(Json{{"message", "Invalid request body"}}, 400);
  }
  Collection& collection = collections_.at(path);
  const std::string number = body["docno"];
  for (const Json& held : collection.documents) {
    if (held.value("docno", "") == number) {
      return refused("Exception: attempt to store duplicate value (visible to active transactions) in unique index \"" +
                     collection.index_name + "\"\nProblematic key value is (\"DOCNO\" = '" + number + "')");
    }
  }
  const bool payment = path == "/customerpayment" || path == "/customerrefund";
  if (payment && !knockoffs_known(body)) return refused("Knock-off document not found");
  // A key is used up only once all checks have passed: if the first post is refused, the next one
  // taken still gets 7001.
  const std::int64_t dockey = next_dockey_++;
  body["dockey"] = dockey;
  body["updatecount"] = 0;
  collection.documents.push_back(body);
  // Payments and refunds get no PUT route, so an update of one ends in the API's 404.
  if (!payment) {
    api_.on("PUT", path + "/" + std::to_string(dockey),
            [this, path, dockey](const ArdenoApiCall& put) { return update_document(path, dockey, put); });
  }
  // Checked after the document is stored: a client that simply posts again meets the duplicate
  // refusal above.
  if (lose_answer_.erase(path)) return json_answer(Json{{"message", "Endpoint request timed out"}}, 504);
  return json_answer(Json{{"Success", true}, {"dockey", dockey}, {"docno", number}});
}

// Numbers match in any letter case, and no match is an empty "data" list with status 200.
FakeReply FakeCloudDocuments::find_document(const std::string& path, const ArdenoApiCall& call) {
  std::lock_guard lock(mutex_);
  const std::string wanted = lower_text(call.query_value("docno").value_or(""));
  Json rows = Json::array();
  for (const Json& held : collections_.at(path).documents) {
    if (lower_text(held.value("docno", "")) != wanted) continue;
    // The count goes out as text but update_document compares it with a number: a client that
    // reads "0" must send 1, not "1".
    rows.push_back(Json{{"dockey", held["dockey"]},
                        {"docno", held["docno"]},
                        {"code", held.value("code", "")},
                        {"docamt", held.value("docamt", "0.00")},
                        {"cancelled", held.value("cancelled", false)},
                        {"updatecount", std::to_string(held["updatecount"].get<std::int64_t>())}});
  }
  return json_answer(Json{{"data", rows}});
}

FakeReply FakeCloudDocuments::update_document(const std::string& path, std::int64_t dockey, const ArdenoApiCall& call) {
  std::lock_guard lock(mutex_);
  const Json body = Json::parse(call.body, nullptr, false);
  if (!body.is_object()) return json_answer(Json{{"message", "Invalid request body"}}, 400);
  for (Json& held : collections_.at(path).documents) {
    if (held["dockey"] != dockey) continue;
    const auto count = held["updatecount"].get<std::int64_t>();
    // The client sends the count it read plus one. With 0 stored, the first update sends 1 and
    // passes; a second one based on the same read sends 1 again and is refused, as 2 is now due.
    if (!body.contains("updatecount") || body["updatecount"] != count + 1) {
      return refused("Record was changed by another user");
    }
    // Members not sent keep their values. The copy also raises the stored updatecount, and the key
    // is put back afterwards because the PUT route is bound to it.
    for (const auto& member : body.items()) held[member.key()] = member.value();
    held["dockey"] = dockey;
    return json_answer(Json{{"Success", true}, {"dockey", dockey}});
  }
  return json_answer(Json{{"message", "Not Found"}}, 404);
}

}  // namespace vontrel::testing
