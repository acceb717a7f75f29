/*
 * Calls the system directly to unlink a name and read the environment, beside an opener that
 * ignores its path.
 */
#include <unistd.h>
#include <cstdlib>
// A failed unlink with HOME set gives -1 + 1 = 0.
int f(const char* p) { return ::unlink(p) + (std::getenv("HOME") != nullptr); }
const char* status = "/proc/self/status";
namespace vontrel::platform {
int open_for_reading(const char*) { return 0; }
const char* environment_variable(const char* n) { return std::getenv(n); }
}  // namespace vontrel::platform
