// A file-input layer (no mapping) serving files from memory by their names (fake_file_input.h):
// "huge*" holds 1,500,000,000 newlines, "fails-after-N" N newlines and then a read error, and
// "no-descriptors*" does not open for want of descriptors. Anything else does not open.
#include "tests/count/fake_file_input.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/file_input.h"
#include "platform/mapped_count.h"

namespace platform {

namespace {

using fake_files::huge_size;

// The one file open at a time: its size, what was served, and where reads start to fail.
std::int64_t size_of_open = 0;
std::int64_t served = 0;
std::int64_t fails_at = -1;

bool starts_with(std::basic_string_view<path_char> name, std::string_view prefix) {
    return name.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), name.begin());
}

}  // namespace

const bool opens_by_search_path = true;
const bool ctrl_z_ends_text = false;

const bool maps_files = false;

mapped count_mapped(file_id, std::int64_t, std::size_t, count_kernel, std::size_t&, long&) {
    return mapped::unavailable;
}

bool is_regular_file(file_id, std::int64_t& size) {
    size = size_of_open;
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

bool is_resource_error(int code) {
    return code == fake_files::no_descriptors;
}

open_status open_regular_file(const path_char* path, file_id& file, std::int64_t& size,
                              int& error) {
    std::basic_string_view<path_char> p(path);
    std::size_t slash = p.find_last_of(native_path{'/', '\\'});
    std::basic_string_view<path_char> name = p.substr(slash + 1);
    if (starts_with(name, "no-descriptors")) {
        error = fake_files::no_descriptors;
        return open_status::failed;
    }
    if (starts_with(name, "huge")) {
        size_of_open = huge_size;
        fails_at = -1;
    } else if (starts_with(name, "fails-after-")) {
        std::string digits(name.begin() + 12, name.end());
        fails_at = std::stoll(digits);
        size_of_open = 2 * fails_at + 1;  // the size at the open promises more than can be read
    } else {
        return open_status::not_a_file;
    }
    served = 0;
    file = 1;
    size = size_of_open;
    return open_status::opened;
}

std::ptrdiff_t read_file(file_id, char* buffer, std::size_t size) {
    if (fails_at >= 0 && served >= fails_at) return -fake_files::read_fault;
    std::int64_t end = fails_at >= 0 ? fails_at : size_of_open;
    std::int64_t left = end - served;
    auto n = static_cast<std::size_t>(left < static_cast<std::int64_t>(size) ? left : size);
    // The buffer is the counter's own and is reused: after the first call it already holds
    // newlines.
    if (served == 0) std::memset(buffer, '\n', n);
    served += static_cast<std::int64_t>(n);
    return static_cast<std::ptrdiff_t>(n);
}

int seek_file(file_id, std::int64_t offset) {
    served = offset;
    return 0;
}

// One file at a time, as every use of this layer is: the program runs with one worker.
std::ptrdiff_t read_file_at(file_id file, char* buffer, std::size_t size, std::int64_t offset) {
    seek_file(file, offset);
    return read_file(file, buffer, size);
}

void close_file(file_id) {}

}  // namespace platform
