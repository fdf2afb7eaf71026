# The Kubernetes API client: HTTPS over Beast, pooled keep-alive connections, gzip,
# authentication kinds, log streams and exec over WebSocket.
set(_kube_dir ${CMAKE_CURRENT_SOURCE_DIR})
add_library(tavrin_kube
  ${_kube_dir}/api_error.cpp
  ${_kube_dir}/api_path.cpp
  ${_kube_dir}/authenticator.cpp
  ${_kube_dir}/body_buffer.cpp
  ${_kube_dir}/channel_protocol.cpp
  ${_kube_dir}/client_set.cpp
  ${_kube_dir}/exec_plugin.cpp
  ${_kube_dir}/gzip_decoder.cpp
  ${_kube_dir}/http_log_stream.cpp
  ${_kube_dir}/transport.cpp
  ${_kube_dir}/ws_exec_stream.cpp
)
target_link_libraries(tavrin_kube PUBLIC
  Boost::boost Boost::json Boost::url OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)

add_executable(kube_unit_test
  ${_kube_dir}/api_path_test.cpp
  ${_kube_dir}/channel_protocol_test.cpp
  ${_kube_dir}/exec_plugin_test.cpp
  ${_kube_dir}/gzip_decoder_test.cpp
)
target_link_libraries(kube_unit_test PRIVATE tavrin_kube GTest::gtest_main)
gtest_discover_tests(kube_unit_test DISCOVERY_TIMEOUT 30)

# Against the simulator; needs the kubeconfig loader to turn the sim's contexts into RestConfigs.
if(EXISTS ${_kube_dir}/../../tools/kube-sim/CMakeLists.txt AND EXISTS ${_kube_dir}/kubeconfig.cmake)
  add_executable(kube_client_test ${_kube_dir}/client_set_test.cpp)
  target_link_libraries(kube_client_test PRIVATE tavrin_kube tavrin_kubeconfig kube_sim_testing GTest::gtest_main)
  gtest_discover_tests(kube_client_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
endif()
