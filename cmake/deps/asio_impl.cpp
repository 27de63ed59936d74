// The one translation unit holding Asio's and Beast's compiled code.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
