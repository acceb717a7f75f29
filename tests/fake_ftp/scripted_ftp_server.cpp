/*
 * Plays a scripted FTP session on one background thread, which starts in the constructor and runs
 * State::serve from the greeting to the client's close. The thread fills the command list and the
 * received bytes under the mutex. The result getters join the thread before they read, so they
 * block until the session ends, and the client must have closed its connection before a test calls
 * them.
 */
#include "scripted_ftp_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <istream>
#include <mutex>
#include <thread>

namespace vontrel::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct ScriptedFtpServer::State {
  asio::io_context io;
  // Port 0 lets the system pick a free port. The listeners are open once State exists, so a client
  // can connect before serve reaches its accept.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  tcp::acceptor data1{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  tcp::acceptor data2{io, tcp::endpoint(asio::ip::make_address("127.0.0.2"), 0)};
  std::vector<std::string> script;
  std::mutex mutex;
  std::vector<std::string> commands;
  std::string stored;
  std::string data_address;
  std::thread thread;
  tcp::socket control{io};

  static std::string pasv_text(const tcp::acceptor& listener) {
    const auto endpoint = listener.local_endpoint();
    std::string text = endpoint.address().to_string();
    for (char& c : text) {
      if (c == '.') c = ',';
    }
    return text + "," + std::to_string(endpoint.port() / 256) + "," + std::to_string(endpoint.port() % 256);
  }

  std::string filled(std::string answer) {
    for (const auto& [token, listener] : {std::pair{"{pasv}", &data1}, std::pair{"{pasv2}", &data2}}) {
      if (const auto at = answer.find(token); at != std::string::npos) {
        // Replaces the first occurrence of each token. The closing brace keeps "{pasv}" from
        // matching inside "{pasv2}".
        answer.replace(at, std::string(token).size(), pasv_text(*listener));
      }
    }
    return answer;
  }

  // false when the script says to stop.
  bool say(const std::string& answer) {
    boost::system::error_code ec;
    if (answer == "<close>") {
      control.close(ec);
      return false;
    }
    if (answer == "<silent>") return true;
    // Nothing is appended here, so a script entry must carry its own CR LF.
    asio::write(control, asio::buffer(filled(answer)), ec);
    return !ec;
  }

  void receive_data(tcp::acceptor& listener) {
    boost::system::error_code ec;
    tcp::socket data(io);
    listener.accept(data, ec);
    if (ec) return;
    std::string bytes;
    // Reads until the client closes the data connection. That end is itself reported through ec,
    // so ec is not tested here.
    asio::read(data, asio::dynamic_buffer(bytes), ec);
    std::lock_guard lock(mutex);
    stored = bytes;
    data_address = data.local_endpoint(ec).address().to_string();
  }

  void serve() {
    boost::system::error_code ec;
    acceptor.accept(control, ec);
    if (ec) return;
    std::size_t next = 0;
    if (next < script.size() && !say(script[next++])) return;
    // Kept across the loop because read_until may take in more than one line; the surplus is the
    // start of the next command.
    asio::streambuf input;
    tcp::acceptor* used_listener = &data1;
    while (next < script.size()) {
      asio::read_until(control, input, "\r\n", ec);
      if (ec) break;
      std::istream lines(&input);
      std::string line;
      std::getline(lines, line);
      if (line.ends_with('\r')) line.pop_back();
      {
        std::lock_guard lock(mutex);
        commands.push_back(line);
      }
      const std::string& answer = script[next++];
      // Chosen from the raw script text, before filled replaces the token, and kept for later
      // transfers.
      if (answer.find("{pasv2}") != std::string::npos) used_listener = &data2;
      if (!say(answer)) break;
      if (line.starts_with("STOR ") && answer.starts_with("1")) {
        receive_data(*used_listener);
        if (next < script.size() && !say(script[next++])) break;
      }
    }
    // Wait for the client to close before the session ends.
    std::string rest;
    // With the script used up, a last command such as "QUIT\r\n" is still recorded, as "QUIT", but
    // gets no answer.
    asio::read(control, asio::dynamic_buffer(rest), ec);
    if (!rest.empty()) {
      std::lock_guard lock(mutex);
      commands.push_back(rest.substr(0, rest.find('\r')));
    }
  }
};

ScriptedFtpServer::ScriptedFtpServer(std::vector<std::string> script) : state_(std::make_unique<State>()) {
  // Must be set before the thread starts, since serve reads the script without the lock.
  state_->script = std::move(script);
  state_->thread = std::thread([state = state_.get()] { state->serve(); });
}

ScriptedFtpServer::~ScriptedFtpServer() {
  boost::system::error_code ec;
  state_->acceptor.close(ec);
  state_->data1.close(ec);
  state_->data2.close(ec);
  state_->control.close(ec);
  if (state_->thread.joinable()) state_->thread.join();
}

unsigned short ScriptedFtpServer::port() const { return state_->acceptor.local_endpoint().port(); }

std::vector<std::string> ScriptedFtpServer::commands() {
  if (state_->thread.joinable()) state_->thread.join();
  return state_->commands;
}

std::string ScriptedFtpServer::stored() {
  if (state_->thread.joinable()) state_->thread.join();
  return state_->stored;
}

std::string ScriptedFtpServer::data_address() {
  if (state_->thread.joinable()) state_->thread.join();
  return state_->data_address;
}

}  // namespace vontrel::testing
