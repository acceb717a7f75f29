#pragma once
// The spooler's test double: destinations and their media as the test sets
// them, every submitted job kept, refusals on demand.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/printing.hpp"

namespace vontrel::platform {

class FakePrinting final : public Printing {
 public:
  Result<std::vector<std::string>> printer_names() override {
    std::lock_guard lock(mutex);
    if (list_failure) return fail(*list_failure);
    return printers;
  }

  Result<int> submit(const PrintJob& job) override {
    std::lock_guard lock(mutex);
    const std::string name = job.printer.empty() ? default_printer : job.printer;
    if (name.empty()) return fail("No default printer is set.");
    bool known = false;
    for (const auto& printer : printers) known = known || printer == name;
    if (!known) return fail("The printer or class does not exist.");
    if (rejecting.count(name) != 0) return fail(rejecting.at(name));
    jobs.push_back(job);
    jobs.back().printer = name;
    return static_cast<int>(jobs.size());
  }

  Result<std::vector<PrintMedia>> media(std::string_view printer) override {
    std::lock_guard lock(mutex);
    auto found = media_by_printer.find(std::string(printer));
    if (found == media_by_printer.end()) return fail("The printer or class does not exist.");
    return found->second;
  }

  std::mutex mutex;
  std::vector<std::string> printers;
  std::string default_printer;
  std::optional<std::string> list_failure;
  // Destinations that refuse jobs, with their refusal text.
  std::map<std::string, std::string> rejecting;
  std::map<std::string, std::vector<PrintMedia>> media_by_printer;
  // Accepted jobs, with the destination that took them.
  std::vector<PrintJob> jobs;
};

}  // namespace vontrel::platform
