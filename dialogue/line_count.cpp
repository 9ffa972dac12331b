// The line count of one directory entry: path, exclusion, counting and the per-file report.
#include "line_count.h"

#include <charconv>
#include <cstring>
#include <ostream>

#include "file_input.h"
#include "newline_count.h"

namespace dialogue {

bool is_excluded(std::string_view path) {
    return path.find(".db") != std::string_view::npos ||
           path.find(".zip") != std::string_view::npos ||
           path.find(".ico") != std::string_view::npos;
}

void append_decimal(std::string& out, std::int64_t value) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

LineCounter::LineCounter() : buffer_(new Block) {}

std::optional<std::int64_t> LineCounter::count_file(const char* path) {
    platform::file_id file{};
    if (!platform::open_regular_file(path, file)) return std::nullopt;
    std::int64_t newlines = 0;
    char* buffer = buffer_->bytes;
    for (;;) {
        std::ptrdiff_t got = platform::read_file(file, buffer, buffer_size);
        if (got <= 0) break;
        auto size = static_cast<std::size_t>(got);
        const void* end_of_text =
            platform::ctrl_z_ends_text ? std::memchr(buffer, 0x1A, size) : nullptr;
        if (end_of_text != nullptr) {
            size = static_cast<std::size_t>(static_cast<const char*>(end_of_text) - buffer);
        }
        newlines += static_cast<std::int64_t>(newline::count(buffer, size));
        if (end_of_text != nullptr) break;
    }
    platform::close_file(file);
    return newlines + 1;
}

bool LineCounter::count_entry(std::string_view directory, const char* entry, Totals& totals,
                              std::ostream& out) {
    path_.assign(directory);
    path_ += '/';
    path_ += entry;
    // An excluded file is never shown or added, so it is not read at all.
    if (is_excluded(path_)) return true;
    std::optional<std::int64_t> lines = count_file(path_.c_str());
    if (!lines) return true;
    totals.lines += *lines;
    totals.files += 1;
    line_.assign("Number of lines for file ");
    line_ += path_;
    line_ += " is ";
    append_decimal(line_, *lines);
    line_ += '\n';
    out.write(line_.data(), static_cast<std::streamsize>(line_.size()));
    out.flush();
    return out.good();
}

}  // namespace dialogue
