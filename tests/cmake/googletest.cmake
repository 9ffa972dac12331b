# Finds GoogleTest for the unit tests, in this order: Debian's sources (package googletest; built
# with the project, so the cross build has it too), an installed GoogleTest package (native builds
# only), a pinned release downloaded once into the build tree. Defines GTest::gtest and
# GTest::gtest_main, or sets LINECOUNT_GTEST_MISSING to why there are none.
set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
set(LINECOUNT_GTEST_URL
    "https://github.com/google/googletest/archive/refs/tags/release-1.12.1.tar.gz"
    CACHE STRING "GoogleTest release fetched when none is installed")
set(LINECOUNT_GTEST_SHA256 81964fe578e9bd7c94dfdb09c8e4d6e6759e19967e397dbea48d1c10e45d0df2
    CACHE STRING "SHA-256 of that release archive")

function(linecount_add_googletest source_dir)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${source_dir} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endfunction()

set(_fetched ${CMAKE_BINARY_DIR}/googletest-release)
if(EXISTS ${GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  linecount_add_googletest(${GOOGLETEST_SOURCE_DIR})
  message(STATUS "linecount: GoogleTest from ${GOOGLETEST_SOURCE_DIR}")
  return()
endif()
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest CONFIG QUIET)
  if(TARGET GTest::gtest_main)
    message(STATUS "linecount: GoogleTest ${GTest_VERSION}, installed")
    return()
  endif()
endif()

# The release, downloaded and checked by hand: a failed FetchContent download would stop the
# configure, and the program must build on a machine without a network.
if(NOT EXISTS ${_fetched}/CMakeLists.txt)
  set(_archive ${CMAKE_BINARY_DIR}/googletest-release.tar.gz)
  message(STATUS "linecount: no GoogleTest installed; fetching ${LINECOUNT_GTEST_URL}")
  file(DOWNLOAD ${LINECOUNT_GTEST_URL} ${_archive} STATUS _status TIMEOUT 60 INACTIVITY_TIMEOUT 20)
  list(GET _status 0 _code)
  set(_hash "")
  if(_code EQUAL 0)
    file(SHA256 ${_archive} _hash)
  endif()
  if(NOT _hash STREQUAL LINECOUNT_GTEST_SHA256)
    file(REMOVE ${_archive})
    if(_code EQUAL 0)
      set(_why "its SHA-256 is ${_hash}, not ${LINECOUNT_GTEST_SHA256}")
    else()
      list(GET _status 1 _why)
    endif()
    set(LINECOUNT_GTEST_MISSING
        "No GoogleTest: none in ${GOOGLETEST_SOURCE_DIR}, no installed package, and fetching \
${LINECOUNT_GTEST_URL} failed (${_why}). The program builds; the unit tests do not. Install \
Debian's package (apt-get install googletest), or configure again with a network, or point \
-DGOOGLETEST_SOURCE_DIR at GoogleTest's sources.")
    message(WARNING "${LINECOUNT_GTEST_MISSING}")
    return()
  endif()
  file(ARCHIVE_EXTRACT INPUT ${_archive} DESTINATION ${CMAKE_BINARY_DIR}/googletest-unpack)
  file(GLOB _unpacked LIST_DIRECTORIES true ${CMAKE_BINARY_DIR}/googletest-unpack/*)
  file(RENAME ${_unpacked} ${_fetched})
  file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/googletest-unpack ${_archive})
endif()
linecount_add_googletest(${_fetched})
message(STATUS "linecount: GoogleTest from ${LINECOUNT_GTEST_URL}")
