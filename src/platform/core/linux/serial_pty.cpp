#include "platform/core/serial_pty.hpp"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace vontrel::platform {

Result<PtyPair> open_pty_pair() {
  termios raw{};
  ::cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  int controller = -1;
  int device = -1;
  char name[PATH_MAX] = {};
  if (::openpty(&controller, &device, name, &raw, nullptr) != 0) return fail(system_error_text(errno));
  PtyPair pair{UniqueFd(controller), UniqueFd(device), name};
  ::fcntl(controller, F_SETFD, FD_CLOEXEC);
  ::fcntl(device, F_SETFD, FD_CLOEXEC);
  return pair;
}

}  // namespace vontrel::platform
