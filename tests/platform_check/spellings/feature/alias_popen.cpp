// reports: popen
// Under the stdio name of the call, not its own with a prefix.
struct _IO_FILE;
extern "C" _IO_FILE* _IO_popen(const char* command, const char* mode);
_IO_FILE* f(const char* c) { return _IO_popen(c, "r"); }
