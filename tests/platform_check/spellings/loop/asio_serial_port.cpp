// reports: boost::asio::basic_serial_port,boost::asio::serial_port_base
// flags: -DBOOST_ALL_NO_LIB
// A serial line opened by Asio, a room whose row names Boost.
#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
bool f(boost::asio::io_context& io, const char* device) {
  boost::asio::serial_port port(io);
  boost::system::error_code error;
  port.open(device, error);
  port.set_option(boost::asio::serial_port_base::baud_rate(9600), error);
  return !error;
}
