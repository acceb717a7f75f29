// The shop's file attached to a connection already open, or copied whole by
// VACUUM INTO: as a literal, and with the statement's text built at run time.
#include <fmt/format.h>

#include <string>

#include "localdb/sqlite.hpp"

int exec(vontrel::localdb::Connection& db, const std::string& sql);

void attach(vontrel::localdb::Connection& db, const std::string& shop, const std::string& as) {
  exec(db, "ATTACH DATABASE '" + shop + "' AS shop");           // reported
  exec(db, "attach database ?1 as shop");                       // reported
  exec(db, std::string("ATT") + "ACH '" + shop + "' AS shop");  // reported
  const std::string verb = "ATTACH";                            // reported
  exec(db, verb + " DATABASE '" + shop + "' AS " + as);
  exec(db, fmt::format("attach {} as kept", shop));                // reported
  exec(db, std::string("attach ") + shop + " as kept2");           // reported
  exec(db, "Attach\n" + shop + "\tAS kept3");                      // reported
  exec(db, "Attach /* the copy */ {:?} -- its name\n  As kept4");  // reported
}

void copy_whole(vontrel::localdb::Connection& db, const std::string& to) {
  exec(db, "VACUUM INTO ?1");                                // reported
  exec(db, "vacuum main into ?");                            // reported
  exec(db, fmt::format("Vacuum {} Into '{}'", "main", to));  // reported
  exec(db, "VACUUM \"main\"\n  INTO ?1");                    // reported
  exec(db, std::string("VACUUM ") + "INTO '" + to + "'");    // reported
  exec(db, "VAC"                                             // reported
           "UUM /* whole */ INTO :copy");
}
