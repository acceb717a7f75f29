/*
 * Opens a database beside the given path, in an inline function each including unit compiles.
 */
#pragma once
#include "localdb/sqlite.hpp"

inline vontrel::localdb::Connection open_beside(const std::string& path) {
  return vontrel::localdb::Connection::open(path + "-beside");  // reported
}
