#include "shell/helper_runner.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "platform/core/network_addresses.hpp"
#include "platform/core/process.hpp"
#include "records/json_text.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::shell {

Result<Json> run_helper_program(const HelperRun& run) {
  platform::ProcessSpec invocation;
  invocation.program = run.program;
  invocation.arguments = run.arguments;
  invocation.output = platform::Stream::pipe;
  invocation.errors = platform::Stream::pipe;
  if (run.dcf_path) invocation.environment.emplace_back(std::string(dcf_path_variable), *run.dcf_path);
  auto outcome = platform::run_process(invocation, {}, run.time_limit);
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->timed_out)
    return fail(fmt::format("The helper program did not finish within {} seconds",
                            std::chrono::duration_cast<std::chrono::seconds>(run.time_limit).count()));
  if (outcome->exit_code != 0) return fail(std::string(shared::trim(shared::utf8_lossy(outcome->errors))));
  auto settings = records::read_json_text(outcome->output);
  if (!settings) return fail(fmt::format("Unable to read Ardeno Account settings: {}", settings.error().text()));
  return std::move(*settings);
}

std::vector<std::string> ipv4_address_list(std::vector<std::string> addresses) {
  std::erase_if(addresses, [](const std::string& a) {
    return a.empty() || a.starts_with("127.") || a.starts_with("0.") || a.starts_with("224.") ||
           a.starts_with("239.") || a.starts_with("255.") || a.ends_with(".255");
  });
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return addresses;
}

Result<Json> list_ipv4_addresses() {
  auto own = platform::own_ipv4_addresses();
  if (!own) return std::unexpected(own.error());
  std::vector<std::string> all = std::move(*own);
  for (auto& neighbour : platform::neighbour_ipv4_addresses()) all.push_back(std::move(neighbour));
  Json list = Json::array();
  for (auto& address : ipv4_address_list(std::move(all))) list.push_back(std::move(address));
  return list;
}

}  // namespace vontrel::shell
