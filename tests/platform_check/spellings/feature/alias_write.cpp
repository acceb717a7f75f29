// reports: write
extern "C" long __write(int fd, const void* bytes, unsigned long count);
// The count of 1 leaves out the literal's terminating null.
long f(int fd) { return __write(fd, "x", 1); }
