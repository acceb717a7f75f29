#pragma once
// The main command dispatcher: finds a command by its exact name in the
// command table and runs its entry. The shell's bridge hands every call to
// `CommandDispatcher::dispatch` (remote-support names go to their own
// dispatcher first).
#include <span>
#include <string>
#include <string_view>

#include "commands/call.hpp"
#include "commands/invoke.hpp"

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

// Every command this dispatcher knows, in one table (command_table.cpp).
std::span<const CommandBinding> command_table();
// Exact, case-sensitive whole-name match; nullptr when the name is unknown.
const CommandBinding* find_command(std::string_view name);

// "Command {} not found"
std::string command_not_found_text(std::string_view name);
// The refusal of a command called from a page that is not the program's own.
std::string foreign_page_text(std::string_view name);

class CommandDispatcher {
 public:
  // `program_bindings`: commands whose entries live with the program (they
  // need the shell's windows), consulted for names the command table does
  // not hold; they follow the same rules. The table must outlive the
  // dispatcher.
  explicit CommandDispatcher(CommandServices services, std::span<const CommandBinding> program_bindings = {});

  // True (handled) when the name is in the table, whatever the command's
  // outcome: the request has been moved from and will be answered. False
  // when the name is unknown: the request is left as it was, unanswered, for
  // the caller to reject (see reject_unknown_command).
  bool dispatch(InvokeRequest& request) const;

 private:
  const CommandBinding* find(std::string_view name) const;

  CommandServices services_;
  std::span<const CommandBinding> program_bindings_;
};

// Rejects a call that no dispatcher took with "Command {} not found".
void reject_unknown_command(InvokeRequest& request);

}  // namespace vontrel::commands
