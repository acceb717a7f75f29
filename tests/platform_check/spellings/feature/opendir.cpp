// reports: opendir
#include <dirent.h>
bool f(const char* p) {
  DIR* d = opendir(p);
  return d != nullptr;
}
