#include "accounting/connection_setup/server_ping.hpp"

#include <chrono>

#include "platform/core/process.hpp"
#include "platform/core/program_lookup.hpp"
#include "shared/utf8.hpp"
#include "shared/white_space.hpp"

namespace vontrel::accounting::connection_setup {

namespace {

std::string_view without_leading(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

bool host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

}  // namespace

Result<std::string> ping_host_check(std::string_view server) {
  std::string_view host = without_leading(without_leading(shared::trim(server), "https://"), "http://");
  host = host.substr(0, host.find('/'));
  host = host.substr(0, host.find(':'));
  if (host.empty() || host.front() == '-') return fail(std::string(invalid_host_text));
  for (char c : host) {
    if (!host_character(c)) return fail(std::string(invalid_host_text));
  }
  return std::string(host);
}

Result<std::string> server_ping_run(const std::string& host) {
  auto program = platform::program_on_search_path("ping");
  if (!program) return fail("The ping program was not found.");
  platform::ProcessSpec invocation;
  invocation.program = *program;
  // One echo request, at most three seconds for its reply.
  invocation.arguments = {"-c", "1", "-W", "3", host};
  invocation.output = platform::Stream::pipe;
  invocation.errors = platform::Stream::pipe;
  auto child = platform::start_process(invocation);
  if (!child) return std::unexpected(std::move(child.error()));
  // The reply wait is bounded above; this only guards against a ping that
  // hangs in name resolution.
  auto outcome = child->finish({}, std::chrono::steady_clock::now() + std::chrono::seconds(30));
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return shared::utf8_lossy(outcome->output) + shared::utf8_lossy(outcome->errors);
}

}  // namespace vontrel::accounting::connection_setup
