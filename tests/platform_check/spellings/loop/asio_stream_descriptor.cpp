// reports: boost::asio::posix::basic_stream_descriptor,boost::asio::posix::basic_descriptor
// flags: -DBOOST_ALL_NO_LIB
// A raw descriptor wrapped by Asio, a room whose row names Boost.
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/write.hpp>
std::size_t f(boost::asio::io_context& io, int fd) {
  boost::asio::posix::stream_descriptor out(io, fd);
  return boost::asio::write(out, boost::asio::buffer("x", 1));
}
