// reports: boost::filesystem
// flags: -DBOOST_ALL_NO_LIB
#include <boost/filesystem/operations.hpp>
bool f(const char* p) { return boost::filesystem::create_directories(p); }
