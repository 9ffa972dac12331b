// The line count of one directory entry: path, exclusion, counting and the per-file report.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "dirstream/dirstream.h"
#include "file_counter.h"
#include "read_ahead.h"

namespace dialogue {

struct Totals {
    std::int64_t lines = 0;
    std::int64_t files = 0;
};

// True when `path` contains ".db", ".zip" or ".ico" anywhere (case-sensitive).
bool is_excluded(std::string_view path);

// Appends `value` in decimal to `out`.
void append_decimal(std::string& out, std::int64_t value);

// Forms each entry's path, filters it, has it counted and writes its report line.
class LineCounter {
  public:
    // Forms "directory/entry", and unless it is excluded or does not open, adds its count to
    // `totals` and writes its report line to `out`. Returns false when writing to `out` failed.
    bool count_entry(std::string_view directory, const char* entry, Totals& totals,
                     std::ostream& out);

    // Runs count_entry for every entry of `dir`, listed as `directory`, in the listing's order,
    // until the end or the first failed write to `out`. Returns false when writing failed.
    bool count_listing(std::string_view directory, dirstream::DIR* dir, Totals& totals,
                       std::ostream& out);

    // Tells `progress` (not owned; null: nobody) how the count of each file goes.
    void set_progress(count::Progress* progress) { files_.set_progress(progress); }

  private:
    // Adds the count of the file at `path` (nullopt: not counted) to `totals` and writes its
    // report line to `out`. Returns false when writing to `out` failed.
    bool report(const std::string& path, std::optional<std::int64_t> lines, Totals& totals,
                std::ostream& out);

    count::FileCounter files_;
    count::ReadAhead ahead_{files_};
    std::string path_;
    std::string line_;
    platform::native_path open_path_;
    std::wstring wide_path_;
};

}  // namespace dialogue
