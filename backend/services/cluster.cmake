# The cluster service (bridge methods) and the bridge dispatcher the desktop shell calls.
add_library(tavrin_services
  ${CMAKE_CURRENT_SOURCE_DIR}/cluster_service.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bridge_dispatcher.cpp
)
target_link_libraries(tavrin_services PUBLIC
  tavrin_types tavrin_config tavrin_kube tavrin_describe tavrin_logwrap
  simdjson::simdjson Boost::json Threads::Threads)

# The tests need the simulator, which joins the build after this folder; add them once
# every target they link is known.
set_property(GLOBAL PROPERTY TAVRIN_CLUSTER_SERVICE_DIRS ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_BINARY_DIR})
function(tavrin_add_cluster_service_tests)
  get_property(dirs GLOBAL PROPERTY TAVRIN_CLUSTER_SERVICE_DIRS)
  list(GET dirs 0 src)
  list(GET dirs 1 bin)
  if(NOT TARGET kube_sim_testing OR NOT TARGET tavrin_config OR NOT TARGET tavrin_describe)
    message(STATUS "cluster service tests wait for the simulator, registry and describer targets")
    return()
  endif()
  add_executable(cluster_service_test
    ${src}/cluster_service_test.cpp
    ${src}/bridge_dispatcher_test.cpp
  )
  set_target_properties(cluster_service_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${bin})
  target_link_libraries(cluster_service_test PRIVATE tavrin_services kube_sim_testing GTest::gtest_main)
  gtest_discover_tests(cluster_service_test DISCOVERY_TIMEOUT 30)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tavrin_add_cluster_service_tests)
