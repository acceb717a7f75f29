// vontrel-center-agent: links the counter's database to the center server.
#include <string>
#include <vector>

#include "roraru_agent/agent_service.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  return vontrel::roraru_agent::agent_main(arguments);
}
