// reports: ssh_pki_export_privkey_file,ssh_pki_import_privkey_file,ssh_session_update_known_hosts,ssh_session_is_known_server
// packages: libssh
// A key file written and read, and the known hosts file read and written, through libssh.
#include <libssh/libssh.h>
int f(ssh_session session, ssh_key key, const char* path) {
  ssh_key read_back = nullptr;
  int written = ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, path);
  int read = ssh_pki_import_privkey_file(path, nullptr, nullptr, nullptr, &read_back);
  if (ssh_session_is_known_server(session) != SSH_KNOWN_HOSTS_OK) return ssh_session_update_known_hosts(session);
  return written + read;
}
