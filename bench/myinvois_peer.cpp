// MyInvois played on loopback for a program run by a load driver outside
// this process: the fake accepts the credentials named on the command line,
// says on its first output line where it is (its test CA and the
// connect-to entries that lead the MyInvois host names to it), and answers
// until its standard input closes. It then says how many documents it took
// and how many requests strayed from the wire format.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <string>

#include "fake_myinvois.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage: myinvois_peer CLIENT_ID CLIENT_SECRET\n");
    return 2;
  }
  vontrel::testing::FakeMyInvois fake;
  fake.accept_credentials(argv[1], argv[2]);
  const nlohmann::json where = {{"ca_file", fake.ca_file()},
                                {"connect_to", fake.connect_to()},
                                {"production_host", vontrel::testing::myinvois_production_host},
                                {"sandbox_host", vontrel::testing::myinvois_sandbox_host}};
  fmt::print("{}\n", where.dump());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  const auto problems = fake.problems();
  const nlohmann::json done = {{"submitted", fake.submitted().size()},
                               {"token_requests", fake.token_requests()},
                               {"problems", problems.size()},
                               {"first_problem", problems.empty() ? std::string() : problems.front()}};
  fmt::print("{}\n", done.dump());
  return 0;
}
