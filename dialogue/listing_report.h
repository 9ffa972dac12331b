// The report of one listing: each entry's path, the exclusion filter, its count and its line.
#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "count/file_counter.h"
#include "count/read_ahead.h"
#include "dialogue/dialogue.h"
#include "dirstream/dirstream.h"

namespace dialogue {

// True when `path` contains ".db", ".zip" or ".ico" anywhere (case-sensitive).
bool is_excluded(std::string_view path);

// Writes "linecount: SUBJECT: MESSAGE" for the error code `code` (platform/errors.h) to `err`.
void diagnose(std::string_view subject, int code, std::ostream& err);

// Reports the entries of listings: forms each entry's path, filters it, has the files counted in
// the listing's order and writes a line for each counted file. Keeps its buffers across listings.
class ListingReport {
  public:
    // For every entry of `dir`, listed as `directory`: forms "directory/entry", and unless it is
    // excluded or does not open as a regular file, adds its count to `totals` and writes its line
    // to `out`; until the end of the listing or the first failed write. A file that fails (a read
    // error, out of descriptors or memory) is not added and gets a diagnostic on `err` instead;
    // so does an entry whose type could not be learnt (it is not opened), and a listing that
    // fails part way, after what it listed. The lines are flushed only
    // before a file whose count is not ready yet and before a diagnostic, so that a slow file
    // never hides the lines before it. Returns false when writing to `out` failed.
    bool report(std::string_view directory, dirstream::DIR* dir, Totals& totals, std::ostream& out,
                std::ostream& err);

    // Tells `progress` (not owned; null: nobody) how the count of each file goes.
    void set_progress(count::Progress* progress) { files_.set_progress(progress); }

    // The exit status of the first file or listing that failed so far, 0 while none has.
    int first_error() const { return first_error_; }

  private:
    // Adds the count of the file at `path` to `totals` and writes its line to `out`, or its
    // diagnostic to `err`. Returns false when writing to `out` failed.
    bool report_file(const std::string& path, const count::FileCount& count, Totals& totals,
                     std::ostream& out, std::ostream& err);
    // Flushes `out`, then writes the diagnostic for `subject` to `err` and keeps the first error.
    void failed(std::string_view subject, int code, std::ostream& out, std::ostream& err);

    count::FileCounter files_;
    count::ReadAhead ahead_{files_};
    std::string path_;
    std::string line_;
    // The entries listed ahead whose type could not be learnt, and why, in the listing's order.
    std::deque<std::pair<std::string, int>> untyped_;
    int first_error_ = 0;
};

}  // namespace dialogue
