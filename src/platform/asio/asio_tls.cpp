// Boost.Asio's TLS streams over OpenSSL, compiled once; apart from asio.cpp
// so that a program without TLS streams does not take them in.
#include <boost/asio/ssl/impl/src.hpp>
