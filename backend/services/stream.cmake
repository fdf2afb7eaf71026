# The streaming server: pod logs, deployment logs and the pod terminal over WebSocket.
# tavrin_stream_core holds everything that does not need the registry, so its tests run
# against fakes; tavrin_stream adds the registry-backed start.
add_library(tavrin_stream_core
  ${CMAKE_CURRENT_SOURCE_DIR}/http_service.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/http_connection.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/stream_connection.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/coalescing_stream.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/terminal_session.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/terminal_message.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/query_params.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/log_text.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/line_reader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pod_list.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cancel_scope.cpp
)
target_link_libraries(tavrin_stream_core PUBLIC
  tavrin_types Boost::boost Boost::json OpenSSL::Crypto simdjson::simdjson Threads::Threads)

add_library(tavrin_stream
  ${CMAKE_CURRENT_SOURCE_DIR}/config_stream_backend.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/http_service_start.cpp
)
target_link_libraries(tavrin_stream PUBLIC tavrin_stream_core tavrin_config tavrin_kube tavrin_logwrap)

add_executable(stream_test
  ${CMAKE_CURRENT_SOURCE_DIR}/stream_text_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/terminal_session_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/http_service_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/stream_connection_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/stream_test_client.cpp
)
target_link_libraries(stream_test PRIVATE tavrin_stream_core GTest::gtest_main)
gtest_discover_tests(stream_test DISCOVERY_TIMEOUT 30)

# The end-to-end tests need the simulator and the registry, which join the build later.
set_property(GLOBAL PROPERTY TAVRIN_STREAM_DIRS ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_BINARY_DIR})
function(tavrin_add_stream_sim_tests)
  get_property(dirs GLOBAL PROPERTY TAVRIN_STREAM_DIRS)
  list(GET dirs 0 src)
  list(GET dirs 1 bin)
  if(NOT TARGET kube_sim_testing OR NOT TARGET tavrin_config OR NOT EXISTS ${src}/http_service_sim_test.cpp)
    message(STATUS "streaming server sim tests wait for the simulator and registry targets")
    return()
  endif()
  add_executable(stream_sim_test
    ${src}/http_service_sim_test.cpp
    ${src}/stream_test_client.cpp
  )
  set_target_properties(stream_sim_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${bin})
  target_link_libraries(stream_sim_test PRIVATE tavrin_stream kube_sim_testing GTest::gtest_main)
  gtest_discover_tests(stream_sim_test DISCOVERY_TIMEOUT 30)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tavrin_add_stream_sim_tests)
