// Test helper: a listing of paths handed to a ReadAhead, and everything it hands out, in order.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "count/file_counter.h"
#include "count/read_ahead.h"
#include "platform/file_input.h"

namespace testing_support {

struct Item {
    std::string path;
    bool wanted;
};

// Everything `ahead` hands out for `items`, in order, up to `stop_after` of them; `source_hook` is
// called before each entry is given, with its index.
inline std::vector<std::pair<std::string, count::FileCount>> run(
    count::ReadAhead& ahead, const std::vector<Item>& items, std::size_t stop_after = -1,
    const std::function<void(std::size_t)>& source_hook = {}) {
    std::size_t at = 0;
    ahead.start([&](std::string& path, platform::native_path& open_path, bool& wanted) {
        if (at == items.size()) return false;
        if (source_hook) source_hook(at);
        path = items[at].path;
        wanted = items[at].wanted && platform::native_from_narrow(path, open_path);
        ++at;
        return true;
    });
    std::vector<std::pair<std::string, count::FileCount>> got;
    std::string path;
    count::FileCount lines;
    while (got.size() < stop_after && ahead.next(path, lines)) got.emplace_back(path, lines);
    ahead.finish();
    return got;
}

}  // namespace testing_support
