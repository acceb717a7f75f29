// reports: syscall
#include <sys/syscall.h>
#include <unistd.h>
// Goes by call number past the unlink wrapper; failure still gives -1.
long f(const char* p) { return syscall(SYS_unlink, p); }
