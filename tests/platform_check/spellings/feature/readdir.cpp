// reports: readdir
#include <dirent.h>
bool f(DIR* d) { return readdir(d) != nullptr; }
