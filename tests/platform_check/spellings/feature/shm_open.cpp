// reports: shm_open
#include <fcntl.h>
#include <sys/mman.h>
// Without O_EXCL an existing object is opened; 0600 matters only on creation.
int f(const char* name) { return shm_open(name, O_RDWR | O_CREAT, 0600); }
