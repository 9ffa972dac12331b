// The fake file-input layer's files (fake_file_input.cpp), for the tests linked with it.
#pragma once

#include <cstdint>

namespace fake_files {

// "huge*": this many newlines.
inline constexpr std::int64_t huge_size = 1'500'000'000;
// "fails-after-N": N newlines, then every read fails with this error code.
inline constexpr int read_fault = 5;
// "no-descriptors*": the open fails with this error code, a resource error.
inline constexpr int no_descriptors = 24;

}  // namespace fake_files
