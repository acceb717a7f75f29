// reports: zip_open,zip_source_file
// packages: libzip
// An archive and a member's source opened by their names through libzip.
#include <zip.h>
bool f(const char* archive_path, const char* member_path) {
  int error = 0;
  zip_t* archive = zip_open(archive_path, ZIP_CREATE, &error);
  zip_source_t* source = zip_source_file(archive, member_path, 0, -1);
  return archive != nullptr && source != nullptr;
}
