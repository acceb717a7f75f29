// reports: boost::process
// flags: -DBOOST_ALL_NO_LIB
#include <boost/process/child.hpp>
#include <boost/process/io.hpp>
int f(const char* p) {
  boost::process::child child(p, boost::process::std_out > boost::process::null);
  // Must come before exit_code, which has the child's result only once it has ended.
  child.wait();
  return child.exit_code();
}
