// reports: execvp
#include <unistd.h>
int f(char* const* argv) { return ::execvp(argv[0], argv); }
