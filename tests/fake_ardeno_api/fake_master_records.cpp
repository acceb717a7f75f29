/*
 * Serves the records of one resource from memory: listing, creation, and reading and writing by
 * code. Records from a test and from a POST both go through add(), which stores them and has
 * serve_code() install their routes. mutex_ guards the records, the alter hook and the write
 * answer, and is released before routes are added to the API.
 */
#include "fake_master_records.hpp"

#include <cctype>

namespace vontrel::testing {
namespace {

bool same_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t n = 0; n < a.size(); ++n) {
    if (std::tolower(static_cast<unsigned char>(a[n])) != std::tolower(static_cast<unsigned char>(b[n]))) return false;
  }
  return true;
}

// The member whose key is `key` in any letter case.
nlohmann::ordered_json* member_of(nlohmann::ordered_json& record, const std::string& key) {
  for (auto& [name, value] : record.items()) {
    if (same_ignoring_case(name, key)) return &value;
  }
  return nullptr;
}

std::string code_of(const nlohmann::ordered_json& record) {
  // Copied because member_of needs a record it may change. A code that is missing or not a string
  // gives an empty one.
  auto copy = record;
  const auto* code = member_of(copy, "code");
  return code != nullptr && code->is_string() ? code->get<std::string>() : std::string();
}

// A write answer whose "success" is false: the service stored nothing.
bool answer_refuses(const std::string& body) {
  // A body that is not a JSON object, or has no "success", counts as acceptance.
  const auto answer = nlohmann::ordered_json::parse(body, nullptr, false);
  if (!answer.is_object()) return false;
  auto success = answer.find("success");
  return success != answer.end() && *success == false;
}

}  // namespace

FakeMasterRecords::FakeMasterRecords(FakeArdenoApi& api, std::string resource)
    : api_(api), resource_(std::move(resource)) {
  // The list answers with and without the closing slash, since routes match exact paths.
  for (const std::string& path : {"/" + resource_ + "/", "/" + resource_}) {
    api_.on("GET", path, [this](const ArdenoApiCall& call) { return list(call); });
  }
  api_.on("POST", "/" + resource_, [this](const ArdenoApiCall& call) { return create(call); });
}

void FakeMasterRecords::add(Record record) {
  // Read before the record is moved away.
  const std::string code = code_of(record);
  {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
  }
  serve_code(code);
}

// Compares the exact code; serve_code() maps other spellings to it. With two records of one code,
// the first is found.
std::optional<FakeMasterRecords::Record> FakeMasterRecords::find(const std::string& code) const {
  std::lock_guard lock(mutex_);
  for (const Record& record : records_) {
    if (code_of(record) == code) return record;
  }
  return std::nullopt;
}

// The hook runs with mutex_ held, so it must not call back into this object. It changes records
// written through the API, not those given to add().
void FakeMasterRecords::alter_stored(std::function<void(Record&)> alter) {
  std::lock_guard lock(mutex_);
  alter_ = std::move(alter);
}

void FakeMasterRecords::answer_writes(std::string body) {
  std::lock_guard lock(mutex_);
  write_answer_ = std::move(body);
}

void FakeMasterRecords::serve_code(const std::string& code) {
  if (code.empty()) return;  // listed, never read alone
  // The service finds a record by its code in any letter case.
  std::string lower = code;
  std::string upper = code;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // "Ab1" is served as "Ab1", "ab1" and "AB1". Where spellings coincide, the later route replaces
  // an equal one.
  for (const std::string& spelling : {code, lower, upper}) {
    const std::string path = "/" + resource_ + "/" + spelling;
    // The record is looked up on each request, so a read shows the latest write.
    api_.on("GET", path, [this, code](const ArdenoApiCall&) {
      auto record = find(code);
      if (!record) return ardeno_json_reply(R"({"message":"Not Found"})", 404);
      return ardeno_json_reply(record->dump());
    });
    api_.on("PUT", path, [this, code](const ArdenoApiCall& call) { return write(code, call); });
  }
}

FakeReply FakeMasterRecords::list(const ArdenoApiCall& call) const {
  std::lock_guard lock(mutex_);
  // One page holds every record: a later offset is past the end.
  const bool later_page = call.query_value("offset").value_or("0") != "0";
  Record rows = Record::array();
  if (!later_page) {
    for (const Record& record : records_) rows.push_back(record);
  }
  return ardeno_json_reply(Record{{"data", rows}}.dump());
}

FakeReply FakeMasterRecords::create(const ArdenoApiCall& call) {
  Record record = Record::parse(call.body, nullptr, false);
  if (!record.is_object()) return ardeno_json_reply(R"({"message":"Invalid body"})", 400);
  std::string answer;
  {
    std::lock_guard lock(mutex_);
    answer = write_answer_;
    // A refusing answer is sent before the hook and the storing, so nothing changes.
    if (answer_refuses(answer)) return ardeno_json_reply(answer);
    if (alter_) alter_(record);
  }
  // add() takes mutex_ itself, hence the block above that ends the lock first.
  add(std::move(record));
  return ardeno_json_reply(answer);
}

FakeReply FakeMasterRecords::write(const std::string& code, const ArdenoApiCall& call) {
  Record body = Record::parse(call.body, nullptr, false);
  if (!body.is_object()) return ardeno_json_reply(R"({"message":"Invalid body"})", 400);
  std::lock_guard lock(mutex_);
  if (answer_refuses(write_answer_)) return ardeno_json_reply(write_answer_);
  for (Record& record : records_) {
    if (code_of(record) != code) continue;
    for (const auto& [key, value] : body.items()) {
      // Merges by name in any letter case: a sent "code" overwrites a stored "Code" instead of
      // adding a second member. Members not sent stay.
      if (Record* member = member_of(record, key)) {
        *member = value;
      } else {
        record[key] = value;
      }
    }
    // Runs after the merge, so the hook has the last word on what is stored.
    if (alter_) alter_(record);
    return ardeno_json_reply(write_answer_);
  }
  return ardeno_json_reply(R"({"message":"Not Found"})", 404);
}

}  // namespace vontrel::testing
