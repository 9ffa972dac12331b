// Test helper: what counting a file gave, printed readably in a failed expectation.
#pragma once

#include <ostream>

#include "count/file_counter.h"

namespace count {

inline void PrintTo(const FileCount& count, std::ostream* out) {
    switch (count.kind) {
        case FileCount::Kind::counted:
            *out << count.lines << " lines";
            break;
        case FileCount::Kind::not_counted:
            *out << "not counted";
            break;
        case FileCount::Kind::failed:
            *out << "failed with error " << count.error;
            break;
    }
}

}  // namespace count
