# The kubeconfig loader and the RestConfig builder: files in, RestConfig out, no network.
add_library(tavrin_kubeconfig
  ${CMAKE_CURRENT_SOURCE_DIR}/file_text.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/kubeconfig.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rest_config_builder.cpp
)
target_link_libraries(tavrin_kubeconfig PUBLIC yaml-cpp Boost::boost)

add_executable(kubeconfig_test
  ${CMAKE_CURRENT_SOURCE_DIR}/kubeconfig_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rest_config_builder_test.cpp
)
target_link_libraries(kubeconfig_test PRIVATE tavrin_kubeconfig GTest::gtest_main)
target_compile_definitions(kubeconfig_test PRIVATE
  TAVRIN_KUBECONFIG_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata_kubeconfig")
gtest_discover_tests(kubeconfig_test)
