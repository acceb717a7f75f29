// reports: mmap
#include <sys/mman.h>
// Failure comes back as MAP_FAILED, not null; the caller unmaps the page.
void* f(int fd) { return mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0); }
