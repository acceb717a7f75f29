// Every non-template function of Boost.Beast (HTTP and WebSocket), compiled
// once for the whole program; apart from asio.cpp so that a build that only
// needs sockets (the fuzz targets': the wire client's timed socket) does
// not compile them.
#include <boost/beast/src.hpp>
