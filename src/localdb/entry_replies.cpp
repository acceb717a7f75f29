#include "localdb/entry_replies.hpp"

#include <nlohmann/json.hpp>

#include "localdb/pos_db_paths.hpp"
#include "records/replies.hpp"

namespace vontrel::localdb {

Json database_file_reply(std::string path, bool existed, const CompanionReport& companions,
                         std::optional<std::string> record_trouble) {
  std::optional<std::string> kept;
  if (companions.kept) kept = path_text(*companions.kept);
  return records::to_json(records::DatabaseFileReply{true, std::move(path), existed,
                                                     companion_outcome_text(companions.outcome), companions.reason,
                                                     std::move(kept), std::move(record_trouble)});
}

}  // namespace vontrel::localdb
