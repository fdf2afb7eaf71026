# Bad-input tests of the registry build: broken, hostile and odd kubeconfig files.
add_executable(config_badinput_test ${CMAKE_CURRENT_LIST_DIR}/config_badinput_test.cpp)
target_link_libraries(config_badinput_test PRIVATE tavrin_config GTest::gtest_main)
gtest_discover_tests(config_badinput_test PROPERTIES TIMEOUT 120)
