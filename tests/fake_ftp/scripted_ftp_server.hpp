#pragma once
// An FTP server on loopback that answers from a script, for the replies a
// real server does not give (multi-line greetings, refusals, bad PASV
// answers, silence). It serves one control connection.
//
// The script is the greeting and then one answer per command received, in
// order. In an answer, "{pasv}" becomes the address of a data listener on
// 127.0.0.1 and "{pasv2}" one on 127.0.0.2. After a 1xx answer to STOR the
// next answer is sent, unasked, once the data connection has ended.
// "<close>" closes the control connection; "<silent>" answers nothing.
#include <memory>
#include <string>
#include <vector>

namespace vontrel::testing {

class ScriptedFtpServer {
 public:
  explicit ScriptedFtpServer(std::vector<std::string> script);
  ~ScriptedFtpServer();
  ScriptedFtpServer(const ScriptedFtpServer&) = delete;
  ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

  unsigned short port() const;
  // Every command line received (without CR LF), after the session ended.
  std::vector<std::string> commands();
  // The bytes received on the data connection, and the address it reached.
  std::string stored();
  std::string data_address();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace vontrel::testing
