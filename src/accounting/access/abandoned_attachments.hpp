#pragma once
// Attachments the program left behind on an accounting server it lost on the
// network. The server keeps such an attachment, with its open transaction
// and row locks, until it notices the client is gone, which may take hours;
// other counters' postings of the same items wait behind those locks. Once a
// connection to the same database is made again, a worker of their own ends
// them on a connection of its own, off every call's path: a server that
// stops answering again holds that worker, never a call.
//
// One list for the process, as the client library that made the
// attachments is one for the process. Any thread.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/access/ardenoacc_settings.hpp"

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

// A connection to `attach_name` was made with `settings`: the attachments
// noted for it are ended by the worker, started for them when it does not
// run, as a job of the blocking pool's accounting family. Each run of ends
// takes a connection whose call deadline is the attach and dead-peer limits
// and the slack from its start; ends a lost link or that deadline cut short
// are noted again for the next connection. Returns at once; nothing once the
// program's stop has begun.
void abandoned_attachments_end(const AccountingDbSettings& settings, const std::string& attach_name);

// The program's stop: no end starts from now on, and the one under way is
// waited for until `by`. False when it still runs then: it is left to its
// own deadline, touching nothing that is torn down, and the caller ends the
// process at once (platform::end_process_now) rather than tear the client
// library down under it.
bool abandoned_attachments_stop(std::chrono::steady_clock::time_point by);

}  // namespace vontrel::accounting
