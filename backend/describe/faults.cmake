# Bad-input tests of the describer: objects with numbers past every range and wrong types.
add_executable(describe_badinput_test ${CMAKE_CURRENT_LIST_DIR}/describe_badinput_test.cpp)
target_link_libraries(describe_badinput_test PRIVATE tavrin_describe_text GTest::gtest_main)
gtest_discover_tests(describe_badinput_test)
