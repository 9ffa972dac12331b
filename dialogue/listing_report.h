// The report of one listing: each entry's path, the exclusion filter, its count and its line.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "count/file_counter.h"
#include "count/read_ahead.h"
#include "dialogue/dialogue.h"
#include "dirstream/dirstream.h"

namespace dialogue {

// True when `path` contains ".db", ".zip" or ".ico" anywhere (case-sensitive).
bool is_excluded(std::string_view path);

// Reports the entries of listings: forms each entry's path, filters it, has the files counted in
// the listing's order and writes a line for each counted file. Keeps its buffers across listings.
class ListingReport {
  public:
    // For every entry of `dir`, listed as `directory`: forms "directory/entry", and unless it is
    // excluded or does not open as a regular file, adds its count to `totals` and writes its line
    // to `out`; until the end of the listing or the first failed write. Returns false when
    // writing to `out` failed.
    bool report(std::string_view directory, dirstream::DIR* dir, Totals& totals, std::ostream& out);

  private:
    // Adds the count of the file at `path` (nullopt: not counted) to `totals` and writes its
    // line to `out`. Returns false when writing to `out` failed.
    bool report_file(const std::string& path, std::optional<std::int64_t> lines, Totals& totals,
                     std::ostream& out);

    count::FileCounter files_;
    count::ReadAhead ahead_{files_};
    std::string path_;
    std::string line_;
};

}  // namespace dialogue
