# Asio and Beast in their separate-compilation mode: their non-template code is built here
# once. The TLS part is an object of its own, so only programs using Asio's TLS pull it in.
add_library(tw_asio STATIC ${CMAKE_CURRENT_LIST_DIR}/asio_impl.cpp ${CMAKE_CURRENT_LIST_DIR}/asio_ssl_impl.cpp)
target_link_libraries(tw_asio PUBLIC Boost::headers OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
