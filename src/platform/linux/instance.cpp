/*
 * Keeps one running instance per folder key and lets a later start wake it. single_instance_guard
 * tries an flock on the key's lock file: the winner gets the descriptor inside an InstanceLock,
 * and a loser sends one activation line to the winner's Unix socket. The winner calls
 * mark_instance_window, which binds that socket and has the GLib main loop watch it, so
 * on_activate runs from that loop. The lock has to be held before the socket is marked, because
 * marking first deletes whatever socket file carries the name.
 */
#include "platform/instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

namespace vontrel::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view already_starting_text =
    "VONTREL is already starting for this folder. Please wait and click the shortcut again.";

std::string check_failed(int error) {
  return fmt::format("Cannot check the open VONTREL window: {}", std::strerror(error));
}

fs::path lock_path(const fs::path& dir, std::string_view key) { return dir / fmt::format("{}.lock", key); }
std::string socket_name(std::string_view key) { return fmt::format("{}.sock", key); }

// The runtime folder held open, so that the socket is named through the
// descriptor ("/proc/self/fd/<n>/<key>.sock") and fits a socket address
// however long the folder's own path is.
class HeldFolder {
 public:
  explicit HeldFolder(const fs::path& dir)
      : fd_(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), error_(fd_ < 0 ? errno : 0) {}
  ~HeldFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  int fd() const { return fd_; }
  // Why the folder could not be opened.
  int error() const { return error_; }
  // The address of the entry `name` of the folder; false when the folder
  // could not be opened.
  bool address(std::string_view name, sockaddr_un& address) const {
    // For descriptor 7 and key "ab" the text is "/proc/self/fd/7/ab.sock", 23 bytes plus the
    // terminating zero. The length test uses >= to keep room for that zero, which the copy
    // includes.
    if (fd_ < 0) return false;
    const std::string text = fmt::format("/proc/self/fd/{}/{}", fd_, name);
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (text.size() >= sizeof address.sun_path) return false;  // not with a key of the folder's length
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
  }

 private:
  // Declared before error_, whose initializer reads fd_: members are initialized in declaration
  // order.
  int fd_;
  int error_;
};

// Writes the activation line to the running instance's socket without
// waiting for it to act: a busy first instance must not hold up this start.
bool post_activation(const fs::path& dir, std::string_view key, bool self_kiosk) {
  // Has to stay open until connect returns, because the address leads through this descriptor.
  const HeldFolder folder(dir);
  sockaddr_un address{};
  if (!folder.address(socket_name(key), address)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string line = fmt::format("{} {}\n", activation_message, self_kiosk ? 1 : 0);
    // MSG_NOSIGNAL makes a peer that has already closed show up as a failed send instead of a
    // SIGPIPE that would end this process. A short write counts as a failure too.
    ok = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  }
  ::close(fd);
  return ok;
}

class SocketMark final : public InstanceMark {
 public:
  SocketMark(int fd, std::unique_ptr<HeldFolder> folder, std::string name, std::function<void(bool)> on_activate)
      : fd_(fd), folder_(std::move(folder)), name_(std::move(name)), on_activate_(std::move(on_activate)) {
    source_ = g_unix_fd_add(fd_, G_IO_IN, &SocketMark::on_listen, this);
  }
  // The sources go first, so no callback can run on a closed descriptor or a dead object. folder_
  // is a member and is still open for the unlink. Destroy the mark while the folder's lock is
  // held; after that the name could belong to a newer instance's socket.
  ~SocketMark() override {
    if (source_ != 0) g_source_remove(source_);
    for (auto& [client, watch] : clients_) {
      g_source_remove(watch.source);
      ::close(client);
    }
    ::close(fd_);
    ::unlinkat(folder_->fd(), name_.c_str(), 0);
  }

 private:
  struct Client {
    guint source = 0;
    std::string data;
  };

  static gboolean on_listen(gint, GIOCondition, gpointer self) {
    static_cast<SocketMark*>(self)->accept_clients();
    return G_SOURCE_CONTINUE;
  }

  void accept_clients() {
    // One wakeup may stand for several connections. The listening socket is non-blocking, so
    // accept4 fails once none is waiting, and that ends the loop.
    for (;;) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client < 0) return;
      // Only starts by this same user may hand over to this window.
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        ::close(client);
        continue;
      }
      // Owned by the GLib source: free_context deletes it when the source is removed, whether
      // on_client ends it or the destructor does.
      auto* context = new ClientContext{this, client};
      clients_[client].source = g_unix_fd_add_full(G_PRIORITY_DEFAULT, client,
                                                   static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                                   &SocketMark::on_client, context, &SocketMark::free_context);
    }
  }

  struct ClientContext {
    SocketMark* mark;
    int fd;
  };
  static void free_context(gpointer context) { delete static_cast<ClientContext*>(context); }

  static gboolean on_client(gint, GIOCondition, gpointer data) {
    auto* context = static_cast<ClientContext*>(data);
    return context->mark->read_client(context->fd) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  // True while more of the line may come.
  bool read_client(int client) {
    auto it = clients_.find(client);
    char buffer[256];
    ssize_t n = ::read(client, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (n > 0) it->second.data.append(buffer, static_cast<std::size_t>(n));
    auto end = it->second.data.find('\n');
    bool done = n <= 0 || end != std::string::npos || it->second.data.size() > 1024;
    if (!done) return true;
    // Without a newline, end is npos and the whole data is taken as the line.
    std::string line = it->second.data.substr(0, end);
    // Forgotten here because returning false removes the source; an entry left behind would make
    // the destructor remove it a second time.
    clients_.erase(it);
    ::close(client);
    std::string prefix = fmt::format("{} ", activation_message);
    // Exactly one character must follow the message and its space: '0' passes false to
    // on_activate_, any other character passes true. Other lines are dropped silently.
    if (line.starts_with(prefix) && line.size() == prefix.size() + 1 && on_activate_) on_activate_(line.back() != '0');
    return false;
  }

  int fd_;
  std::unique_ptr<HeldFolder> folder_;
  std::string name_;
  std::function<void(bool)> on_activate_;
  guint source_ = 0;
  std::map<int, Client> clients_;
};

}  // namespace

// Closing the descriptor gives up the flock. The lock file stays on disk, and its mere presence
// does not mean that an instance runs.
InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

// Releases the lock held so far before taking over the other's; -1 keeps the moved-from object
// from closing the same descriptor.
InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Result<GuardOutcome> single_instance_guard(const fs::path& runtime_dir, std::string_view folder_key, bool self_kiosk,
                                           GuardTiming timing) {
  auto deadline = std::chrono::steady_clock::now() + timing.deadline;
  const fs::path lock_file = lock_path(runtime_dir, folder_key);
  for (;;) {
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(check_failed(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return GuardOutcome(InstanceLock(fd));
    // Saved before close, which may change errno.
    int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) return fail(check_failed(error));
    // This fails while the lock holder has not yet bound its socket, so the loop tries again. Each
    // round starts with the lock, so this start takes over if the holder has ended meanwhile.
    if (post_activation(runtime_dir, folder_key, self_kiosk)) return GuardOutcome(HandedOver{});
    // Checked after the attempts, so even a zero deadline gives one full try.
    if (std::chrono::steady_clock::now() >= deadline) return fail(std::string(already_starting_text));
    std::this_thread::sleep_for(timing.step);
  }
}

void instance_socket_remove(const fs::path& runtime_dir, std::string_view folder_key) {
  ::unlink((runtime_dir / socket_name(folder_key)).c_str());
}

Result<std::unique_ptr<InstanceMark>> mark_instance_window(const fs::path& runtime_dir, std::string_view folder_key,
                                                           std::function<void(bool)> on_activate) {
  auto folder = std::make_unique<HeldFolder>(runtime_dir);
  const std::string name = socket_name(folder_key);
  sockaddr_un address{};
  // The folder may have failed to open, or the address may be too long; the descriptor tells which
  // error to report.
  if (!folder->address(name, address)) return fail(std::strerror(folder->fd() < 0 ? folder->error() : ENAMETOOLONG));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  // A socket left by a crashed instance of this folder: this process holds
  // the folder's lock, so nobody else listens there.
  ::unlinkat(folder->fd(), name.c_str(), 0);
  // bind creates the socket file, and its mode is narrowed to the owner before listen, so no
  // connection is accepted under a wider mode.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::fchmodat(folder->fd(), name.c_str(), 0600, 0) != 0 || ::listen(fd, 8) != 0) {
    int error = errno;
    ::close(fd);
    ::unlinkat(folder->fd(), name.c_str(), 0);
    return fail(std::strerror(error));
  }
  // The mark takes over the descriptor and the held folder, and closes both when destroyed.
  return std::unique_ptr<InstanceMark>(new SocketMark(fd, std::move(folder), name, std::move(on_activate)));
}

}  // namespace vontrel::platform
