#pragma once
// The main command dispatcher: finds a command by its exact name in the
// program's composed command table and runs its entry. Each subsystem
// exports its own bindings; the program composes them in one place. The shell's bridge hands every call to
// `CommandDispatcher::dispatch` (remote-support names go to their own
// dispatcher first).
#include <functional>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/call.hpp"
#include "commands/invoke.hpp"
#include "shared/error.hpp"

namespace vontrel::commands {

// inline and sync entries run and answer inside the dispatcher's call;
// an async entry runs in a task of its own and the dispatcher returns at once.
enum class EntryKind { inline_arm, sync, async };

// Who may call a command. Only the program's own pages (served from its
// asset bundle) reach commands that read or change the database, files or
// devices; pages served any other way (the second display page comes over
// loopback HTTP) reach only the few commands marked any_page.
enum class PageAccess { own_pages, any_page };

using EntryFn = void (*)(CommandCall call);

struct CommandBinding {
  std::string_view name;
  EntryKind kind;
  EntryFn entry;
  PageAccess access = PageAccess::own_pages;
};

// The commands one dispatcher knows: the binding lists that the subsystems
// export, composed once by the program. The lists must outlive the table.
class CommandTable {
 public:
  CommandTable() = default;

  // Fails with "Command {} is bound twice" when a name is bound more than
  // once, within one list or across two, and with "Command {} has no entry"
  // for a binding without an entry function.
  static Result<CommandTable> compose(std::initializer_list<std::span<const CommandBinding>> lists);

  // Exact, case-sensitive whole-name match; nullptr when the name is unknown.
  const CommandBinding* find(std::string_view name) const;
  // Every bound name, in byte order.
  std::vector<std::string_view> names() const;

 private:
  std::map<std::string_view, const CommandBinding*, std::less<>> index_;
};

// "Command {} not found"
std::string command_not_found_text(std::string_view name);
// The refusal of a command called from a page that is not the program's own.
std::string foreign_page_text(std::string_view name);

class CommandDispatcher {
 public:
  CommandDispatcher(CommandServices services, CommandTable table);

  // True (handled) when the name is in the table, whatever the command's
  // outcome: the request has been moved from and will be answered. False
  // when the name is unknown: the request is left as it was, unanswered, for
  // the caller to reject (see reject_unknown_command).
  bool dispatch(InvokeRequest& request) const;

 private:
  CommandServices services_;
  CommandTable table_;
};

// Rejects a call that no dispatcher took with "Command {} not found".
void reject_unknown_command(InvokeRequest& request);

}  // namespace vontrel::commands
