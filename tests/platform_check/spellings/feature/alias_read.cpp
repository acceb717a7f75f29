// reports: read
extern "C" long __read(int fd, void* bytes, unsigned long count);
// Reads at most one byte, so the buffer needs room for one.
long f(int fd, char* to) { return __read(fd, to, 1); }
