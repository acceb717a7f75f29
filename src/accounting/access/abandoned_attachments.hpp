#pragma once
// Attachments the program left behind on an accounting server it lost on the
// network. The server keeps such an attachment, with its open transaction
// and row locks, until it notices the client is gone, which may take hours;
// other counters' postings of the same items wait behind those locks. The
// next connection this program makes to the same database ends them, unless
// it is a step of a call with a deadline, whose path they stay off.
//
// One list for the process, as the client library that made the
// attachments is one for the process. Any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vontrel::accounting {

// The most attachments kept; past it the oldest is forgotten (the server
// still ends it when it notices the client is gone).
inline constexpr std::size_t abandoned_attachments_kept = 256;

// Notes the attachment `id` of the database the client attached as
// `attach_name` ("host/port:path").
void attachment_abandoned(std::string_view attach_name, std::int64_t id);

// Takes the attachments noted for `attach_name`, oldest first; they are no
// longer kept.
std::vector<std::int64_t> abandoned_attachments_take(std::string_view attach_name);

}  // namespace vontrel::accounting
