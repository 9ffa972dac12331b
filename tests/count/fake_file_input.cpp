// A file-input layer (no mapping) whose files named "huge*" hold 1,500,000,000 newlines, served
// from memory. Anything else does not open.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/async_files.h"
#include "platform/file_input.h"
#include "platform/mapped_count.h"

namespace platform {

namespace {

constexpr std::int64_t huge_size = 1'500'000'000;
std::int64_t served = 0;

}  // namespace

const bool opens_by_search_path = true;
const bool ctrl_z_ends_text = false;

const bool maps_files = false;

std::unique_ptr<AsyncFiles> open_async_files(unsigned) {
    return nullptr;
}

bool make_blocking(file_id) {
    return false;
}

mapped count_mapped(file_id, std::int64_t, std::size_t, count_kernel, std::size_t&, long&) {
    return mapped::unavailable;
}

bool is_regular_file(file_id, std::int64_t& size) {
    size = huge_size;
    return true;
}

bool native_from_wide(std::wstring_view wide, native_path& out) {
    out.clear();
    for (wchar_t unit : wide) out.push_back(static_cast<path_char>(unit));
    return true;
}

bool native_from_narrow(std::string_view narrow, native_path& out) {
    out.assign(narrow.begin(), narrow.end());
    return true;
}

bool open_regular_file(const path_char* path, file_id& file, std::int64_t& size) {
    std::basic_string_view<path_char> p(path);
    std::size_t slash = p.find_last_of(native_path{'/', '\\'});
    std::basic_string_view<path_char> name = p.substr(slash + 1);
    const std::string_view huge = "huge";
    if (name.size() < huge.size() || !std::equal(huge.begin(), huge.end(), name.begin())) {
        return false;
    }
    served = 0;
    file = 1;
    size = huge_size;
    return true;
}

std::ptrdiff_t read_file(file_id, char* buffer, std::size_t size) {
    std::int64_t left = huge_size - served;
    auto n = static_cast<std::size_t>(left < static_cast<std::int64_t>(size) ? left : size);
    // The buffer is the counter's own and is reused: after the first call it already holds
    // newlines.
    if (served == 0) std::memset(buffer, '\n', n);
    served += static_cast<std::int64_t>(n);
    return static_cast<std::ptrdiff_t>(n);
}

bool seek_file(file_id, std::int64_t offset) {
    served = offset;
    return true;
}

void close_file(file_id) {}

}  // namespace platform
