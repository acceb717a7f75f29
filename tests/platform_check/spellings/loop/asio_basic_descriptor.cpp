// reports: boost::asio::posix::basic_descriptor
// flags: -DBOOST_ALL_NO_LIB
// A class of the room's own over Asio's descriptor base.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/basic_descriptor.hpp>
class Held : public boost::asio::posix::basic_descriptor<boost::asio::any_io_executor> {
 public:
  Held(boost::asio::io_context& io, int fd) : basic_descriptor(io, fd) {}
};
bool f(boost::asio::io_context& io, int fd) { return Held(io, fd).is_open(); }
