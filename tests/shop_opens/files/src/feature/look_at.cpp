// A unit of a test program, known by its link: tests open what they look at.
#include "localdb/sqlite.hpp"

void look(const std::string& path) { (void)vontrel::localdb::Connection::open(path); }
