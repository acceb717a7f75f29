#include "localdb/entry_replies.hpp"

#include <nlohmann/json.hpp>

#include "records/replies.hpp"

namespace vontrel::localdb {

Json database_file_reply(std::string path, bool existed, std::string companions) {
  return records::to_json(records::DatabaseFileReply{true, std::move(path), existed, std::move(companions)});
}

}  // namespace vontrel::localdb
