#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "commands/own_origin.hpp"

namespace vontrel::commands {

Result<CommandTable> CommandTable::compose(std::initializer_list<std::span<const CommandBinding>> lists) {
  CommandTable table;
  for (const auto& list : lists) {
    for (const auto& binding : list) {
      if (binding.entry == nullptr) return fail(fmt::format("Command {} has no entry", binding.name));
      if (!table.index_.emplace(binding.name, &binding).second)
        return fail(fmt::format("Command {} is bound twice", binding.name));
    }
  }
  return table;
}

const CommandBinding* CommandTable::find(std::string_view name) const {
  auto found = index_.find(name);
  return found == index_.end() ? nullptr : found->second;
}

std::vector<std::string_view> CommandTable::names() const {
  std::vector<std::string_view> names;
  names.reserve(index_.size());
  for (const auto& [name, binding] : index_) names.push_back(name);
  return names;
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string foreign_page_text(std::string_view name) {
  return fmt::format("Command {} is only available to the program's own pages", name);
}

CommandDispatcher::CommandDispatcher(CommandServices services, CommandTable table)
    : services_(services), table_(std::move(table)) {}

bool CommandDispatcher::dispatch(InvokeRequest& request) const {
  const CommandBinding* binding = table_.find(request.name);
  if (binding == nullptr) return false;

  if (binding->access == PageAccess::own_pages && request.origin != own_page_origin) {
    request.reply.reject(foreign_page_text(request.name));
    return true;
  }

  if (binding->kind == EntryKind::async) {
    // A task that ends without answering (its entry threw) is answered with
    // the run time's failure text; an answered call ignores it.
    Reply guard = request.reply;
    CommandCall call(std::move(request), services_);
    services_.runtime->spawn([entry = binding->entry, call = std::move(call)]() mutable { entry(std::move(call)); },
                             [guard = std::move(guard)](std::optional<std::string> failure) mutable {
                               if (failure) guard.reject(*failure);
                             });
  } else {
    // An inline or sync entry answers before the dispatcher returns; an
    // exception never leaves the dispatcher.
    Reply guard = request.reply;
    try {
      binding->entry(CommandCall(std::move(request), services_));
    } catch (const std::exception& error) {
      guard.reject(error.what());
    } catch (...) {
      guard.reject(fmt::format("Command {} failed", binding->name));
    }
  }
  return true;
}

void reject_unknown_command(InvokeRequest& request) { request.reply.reject(command_not_found_text(request.name)); }

}  // namespace vontrel::commands
