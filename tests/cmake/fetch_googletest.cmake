# Copies GoogleTest's sources into DESTINATION/googletest: from SOURCE_DIR where they are there
# (Debian's package googletest), else from the release at URL, checked against SHA256. Run when
# the first test program is built: cmake -DSOURCE_DIR=... -DURL=... -DSHA256=...
# -DDESTINATION=... -P fetch_googletest.cmake
set(_to ${DESTINATION}/googletest)
if(EXISTS ${SOURCE_DIR}/googletest/src/gtest-all.cc)
  file(REMOVE_RECURSE ${_to})
  file(COPY ${SOURCE_DIR}/googletest/include ${SOURCE_DIR}/googletest/src DESTINATION ${_to})
  message(STATUS "linecount: GoogleTest from ${SOURCE_DIR}")
  return()
endif()

# Downloaded and checked by hand, so that a failure says what to do.
set(_archive ${DESTINATION}/googletest-release.tar.gz)
message(STATUS "linecount: no GoogleTest in ${SOURCE_DIR}; fetching ${URL}")
file(DOWNLOAD ${URL} ${_archive} STATUS _status TIMEOUT 60 INACTIVITY_TIMEOUT 20)
list(GET _status 0 _code)
set(_hash "")
if(_code EQUAL 0)
  file(SHA256 ${_archive} _hash)
endif()
if(NOT _hash STREQUAL SHA256)
  file(REMOVE ${_archive})
  if(_code EQUAL 0)
    set(_why "its SHA-256 is ${_hash}, not ${SHA256}")
  else()
    list(GET _status 1 _why)
  endif()
  message(FATAL_ERROR "No GoogleTest for the unit tests: none in ${SOURCE_DIR}, and fetching \
${URL} failed (${_why}). The program alone builds without it (--target linecount). Install \
Debian's package (apt-get install googletest), or build again with a network, or configure with \
-DGOOGLETEST_SOURCE_DIR pointing at GoogleTest's sources.")
endif()
set(_unpack ${DESTINATION}/googletest-unpack)
file(REMOVE_RECURSE ${_unpack} ${_to})
file(ARCHIVE_EXTRACT INPUT ${_archive} DESTINATION ${_unpack})
file(GLOB _unpacked LIST_DIRECTORIES true ${_unpack}/*)
file(COPY ${_unpacked}/googletest/include ${_unpacked}/googletest/src DESTINATION ${_to})
file(REMOVE_RECURSE ${_unpack} ${_archive})
message(STATUS "linecount: GoogleTest from ${URL}")
