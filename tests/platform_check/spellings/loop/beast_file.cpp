// reports: boost::beast::file_posix
// flags: -DBOOST_ALL_NO_LIB
#include <boost/beast/core/file.hpp>
bool f(const char* p) {
  boost::beast::file out;
  boost::beast::error_code e;
  // Write mode creates or truncates the file; the destructor of out closes it.
  out.open(p, boost::beast::file_mode::write, e);
  return !e;
}
