// reports: ssh_pki_export_privkey_file,ssh_pki_import_privkey_file
// packages: libssh
// A key file written and read back through libssh.
#include <libssh/libssh.h>
int f(ssh_key key, const char* path) {
  ssh_key read_back = nullptr;
  int written = ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, path);
  return written + ssh_pki_import_privkey_file(path, nullptr, nullptr, nullptr, &read_back);
}
