#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>
#include <unordered_map>
#include <utility>

#include "commands/own_origin.hpp"

namespace vontrel::commands {

namespace {

using CommandIndex = std::unordered_map<std::string_view, const CommandBinding*>;

const CommandIndex& command_index() {
  static const CommandIndex index = [] {
    CommandIndex built;
    for (const auto& binding : command_table()) built.emplace(binding.name, &binding);
    return built;
  }();
  return index;
}

}  // namespace

const CommandBinding* find_command(std::string_view name) {
  const auto& index = command_index();
  auto found = index.find(name);
  return found == index.end() ? nullptr : found->second;
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string foreign_page_text(std::string_view name) {
  return fmt::format("Command {} is only available to the program's own pages", name);
}

CommandDispatcher::CommandDispatcher(CommandServices services, std::span<const CommandBinding> program_bindings)
    : services_(services), program_bindings_(program_bindings) {}

const CommandBinding* CommandDispatcher::find(std::string_view name) const {
  if (const CommandBinding* binding = find_command(name)) return binding;
  for (const auto& binding : program_bindings_) {
    if (binding.name == name) return &binding;
  }
  return nullptr;
}

bool CommandDispatcher::dispatch(InvokeRequest& request) const {
  const CommandBinding* binding = find(request.name);
  if (binding == nullptr) return false;

  if (binding->access == PageAccess::own_pages && request.origin != own_page_origin) {
    request.resolver.reject(foreign_page_text(request.name));
    return true;
  }

  if (binding->kind == EntryKind::async) {
    // A task that ends without answering (its entry threw) is answered with
    // the run time's failure text; an answered call ignores it.
    Resolver guard = request.resolver;
    CommandCall call(std::move(request), services_);
    services_.runtime->spawn([entry = binding->entry, call = std::move(call)]() mutable { entry(std::move(call)); },
                             [guard = std::move(guard)](std::optional<std::string> failure) mutable {
                               if (failure) guard.reject(*failure);
                             });
  } else {
    // An inline or sync entry answers before the dispatcher returns; an
    // exception never leaves the dispatcher.
    Resolver guard = request.resolver;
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

void reject_unknown_command(InvokeRequest& request) { request.resolver.reject(command_not_found_text(request.name)); }

}  // namespace vontrel::commands
