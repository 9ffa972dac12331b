// The line count of one directory entry: path, exclusion, counting and the per-file report.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dialogue {

struct Totals {
    std::int64_t lines = 0;
    std::int64_t files = 0;
};

// True when `path` contains ".db", ".zip" or ".ico" anywhere (case-sensitive).
bool is_excluded(std::string_view path);

// Appends `value` in decimal to `out`.
void append_decimal(std::string& out, std::int64_t value);

// Counts files with one read buffer kept for the whole run.
class LineCounter {
  public:
    static constexpr std::size_t buffer_size = 256 * 1024;

    LineCounter();

    // Newlines plus one of the regular file at `path`, read to its end; nullopt when it does not
    // open as a regular file. A read error ends the count at what was read before it.
    std::optional<std::int64_t> count_file(const char* path);

    // Forms "directory/entry", and unless it is excluded or does not open, adds its count to
    // `totals` and writes its report line to `out`. Returns false when writing to `out` failed.
    bool count_entry(std::string_view directory, const char* entry, Totals& totals,
                     std::ostream& out);

  private:
    // Page-aligned: the kernel copies into it faster.
    struct alignas(4096) Block {
        char bytes[buffer_size];
    };
    std::unique_ptr<Block> buffer_;
    std::string path_;
    std::string line_;
};

}  // namespace dialogue
