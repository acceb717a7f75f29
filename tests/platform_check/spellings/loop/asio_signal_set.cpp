// reports: boost::asio::basic_signal_set
// flags: -DBOOST_ALL_NO_LIB
// Signals caught by Asio, a room whose row names Boost.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
void f(boost::asio::io_context& io) {
  boost::asio::signal_set signals(io, 15);
  signals.async_wait([](const boost::system::error_code&, int) {});
}
