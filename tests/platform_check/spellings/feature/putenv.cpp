// reports: putenv
#include <cstdlib>
int f(char* entry) { return putenv(entry); }
