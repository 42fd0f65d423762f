# The smile step of the sample models: a program of its own, and its check on the real faces.
set(TAVLIX_SMILE_SOURCES ${PROJECT_SOURCE_DIR}/examples/train/smile.cpp)

add_executable(train_smile ${TAVLIX_SMILE_SOURCES}
               ${PROJECT_SOURCE_DIR}/examples/train/train_smile_main.cpp)
tavlix_link_module(train_smile mapper)
target_link_libraries(train_smile PRIVATE opencv_imgcodecs)

if(BUILD_TESTING)
  add_executable(smile_tests ${TAVLIX_SMILE_SOURCES} ${PROJECT_SOURCE_DIR}/tests/train/smile_test.cpp
                             ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp)
  tavlix_link_module(smile_tests mapper)
  target_include_directories(smile_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests
                             ${PROJECT_SOURCE_DIR}/examples)
  target_compile_definitions(smile_tests PRIVATE
    TAVLIX_SAMPLE_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
  target_link_libraries(smile_tests PRIVATE opencv_imgcodecs GTest::gtest)
  gtest_discover_tests(smile_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
