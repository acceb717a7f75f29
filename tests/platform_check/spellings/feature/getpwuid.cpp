// reports: getpwuid,getuid
#include <pwd.h>
#include <unistd.h>
// A user without a passwd entry gives null, so false.
bool f() { return ::getpwuid(::getuid()) != nullptr; }
