// Openings that say why they may be plain, and names that open nothing.
#include <fmt/format.h>
#include <sqlite3.h>

#include <string>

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
  // Plain open: the shop's file copied whole for the backup, nothing beside it.
  const char* copied = "VACUUM INTO ?1";
  // The accounting server's attachment texts, and SQL that opens nothing.
  const std::string server = "books";
  const std::string attach_texts[] = {
      fmt::format("could not attach to {} as SYSDBA", server),
      std::string("attach ") + server + " refused: the server is not running",
      fmt::format("{} attachments kept as they were", server),
      "no attach as of now",
  };
  const char* compacted = "VACUUM main; VACUUM product_images";
  (void)copy;
  (void)other;
  (void)text;
  (void)images_attach;
  (void)words;
  (void)copied;
  (void)attach_texts;
  (void)compacted;
}
