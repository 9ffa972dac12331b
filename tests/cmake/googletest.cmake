# GoogleTest for the unit tests, built with the project from its sources (so the cross build has
# it too): Debian's (package googletest), else a pinned release downloaded once into the build
# tree. Nothing is looked for or fetched when the tests are configured: fetch_googletest.cmake
# runs when the first test program is built, so a build of the program alone (--target linecount)
# needs neither GoogleTest nor a network, and without either a test build stops with a message
# that says how to get one. Defines GTest::gtest and GTest::gtest_main.
set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
set(LINECOUNT_GTEST_URL
    "https://github.com/google/googletest/archive/refs/tags/release-1.12.1.tar.gz"
    CACHE STRING "GoogleTest release fetched when no sources are installed")
set(LINECOUNT_GTEST_SHA256 81964fe578e9bd7c94dfdb09c8e4d6e6759e19967e397dbea48d1c10e45d0df2
    CACHE STRING "SHA-256 of that release archive")

set(_gtest ${CMAKE_BINARY_DIR}/googletest-sources/googletest)
add_custom_command(
  OUTPUT ${_gtest}/src/gtest-all.cc ${_gtest}/src/gtest_main.cc
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${GOOGLETEST_SOURCE_DIR} -DURL=${LINECOUNT_GTEST_URL}
          -DSHA256=${LINECOUNT_GTEST_SHA256} -DDESTINATION=${CMAKE_BINARY_DIR}/googletest-sources
          -P ${CMAKE_CURRENT_LIST_DIR}/fetch_googletest.cmake
  COMMENT "GoogleTest's sources for the unit tests"
  VERBATIM)

find_package(Threads REQUIRED)
add_library(gtest STATIC ${_gtest}/src/gtest-all.cc)
target_include_directories(gtest SYSTEM PUBLIC ${_gtest}/include PRIVATE ${_gtest})
target_link_libraries(gtest PUBLIC Threads::Threads)
add_library(gtest_main STATIC ${_gtest}/src/gtest_main.cc)
target_link_libraries(gtest_main PUBLIC gtest)
add_library(GTest::gtest ALIAS gtest)
add_library(GTest::gtest_main ALIAS gtest_main)
