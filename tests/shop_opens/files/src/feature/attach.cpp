// The shop's file attached to a connection already open: as a literal, and
// with the statement's text built at run time.
#include <string>

#include "localdb/sqlite.hpp"

int exec(vontrel::localdb::Connection& db, const std::string& sql);

void attach(vontrel::localdb::Connection& db, const std::string& shop, const std::string& as) {
  exec(db, "ATTACH DATABASE '" + shop + "' AS shop");           // reported
  exec(db, "attach database ?1 as shop");                       // reported
  exec(db, std::string("ATT") + "ACH '" + shop + "' AS shop");  // reported
  const std::string verb = "ATTACH";                            // reported
  exec(db, verb + " DATABASE '" + shop + "' AS " + as);
}
