// Openings that say why they may be plain, and names that open nothing.
#include <sqlite3.h>

#include "localdb/sqlite.hpp"

#define OPEN_COPY(p) vontrel::localdb::Connection::open(p)

void marked(const std::string& path) {
  // Plain open: the backup's copy.
  auto copy = vontrel::localdb::Connection::open(path + "-copy");
  // Plain open: another database, on its own,
  // whose reason takes two lines.
  auto other =  // over two lines
      OPEN_COPY(path + "-other");
  sqlite3* images = nullptr;
  // Plain open: the image database.
  sqlite3_open16(u"images", &images);
  // Plain open: the images database beside the shop's file.
  const char* images_attach = "ATTACH DATABASE ?1 AS product_images";
  const char* text = "Connection::open( and sqlite3_open( in a message";
  const char* words = "DELETE FROM MON$ATTACHMENTS; could not attach to the page";
  (void)copy;
  (void)other;
  (void)text;
  (void)images_attach;
  (void)words;
}
