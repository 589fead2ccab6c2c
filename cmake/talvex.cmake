# talvex_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2)
# A GoogleTest program registered with CTest, one CTest test per case.
function(talvex_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TALVEX_SOURCE_DIR=${PROJECT_SOURCE_DIR};TALVEX_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
