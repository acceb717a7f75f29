// reports: ssh_session_is_known_server,ssh_session_update_known_hosts
// packages: libssh
// The known hosts file read and written through libssh.
#include <libssh/libssh.h>
int f(ssh_session session) {
  if (ssh_session_is_known_server(session) != SSH_KNOWN_HOSTS_OK) return ssh_session_update_known_hosts(session);
  return 0;
}
