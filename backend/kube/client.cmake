# The Kubernetes API client: HTTPS over Beast, pooled keep-alive connections, gzip,
# authentication kinds, log streams and exec over WebSocket.
add_library(tavrin_kube
  ${CMAKE_CURRENT_SOURCE_DIR}/client_set.cpp
)
target_link_libraries(tavrin_kube PUBLIC
  Boost::boost Boost::json Boost::url OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)
