// Asio's TLS code, compiled once (only the tests' HTTPS servers use it).
#include <boost/asio/ssl/impl/src.hpp>
