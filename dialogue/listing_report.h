// The report of one listing: each entry's path, the exclusion filter, its count and its line.
#pragma once

#include <cstddef>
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

// Writes "linecount: write error: MESSAGE" for `value`, the errno of a failed write, to `err`.
void diagnose_write_error(int value, std::ostream& err);

// The reason the dialogue's output failed. A stream that failed takes nothing more, so a later
// write cannot tell why: the reason is taken where the stream fails first, whichever write or
// flush that is. The stream's buffer is asked first, by a sync: one that remembers the error of
// its first failed write (platform::OutputBuffer) sets errno to it again, also where the stream
// failed in a flush no check followed (standard error's, tied to standard output). Otherwise errno
// as the failure left it, EIO where it left none.
class OutputFailure {
  public:
    // Call right after a write or a flush of `out`, errno cleared before it. True while `out` is
    // good; at its first failure keeps the reason.
    bool check(std::ostream& out);

    // The errno of the first failure, never 0 once there was one; 0 while there was none.
    int code() const { return code_; }

  private:
    int code_ = 0;
};

// Reports the entries of listings: forms each entry's path, filters it, has the files counted in
// the listing's order and writes a line for each counted file. Keeps its buffers across listings.
class ListingReport {
  public:
    // For every entry of `dir`, listed as `directory`: forms "directory/entry", and unless it is
    // excluded or does not open as a regular file, adds its count to `totals` and writes its line
    // to `out`; until the end of the listing or the first failed write. A file that fails (a read
    // error, out of descriptors or memory) is not added and gets a diagnostic on `err` instead;
    // so does an entry whose type could not be learnt (it is not opened), a listing that fails
    // part way, after what it listed, and each file passed over because its name cannot be shown,
    // after the listing's lines. The lines are flushed only
    // before a file whose count is not ready yet and before a diagnostic, so that a slow file
    // never hides the lines before it. Returns false when writing to `out` failed, now or before
    // (output_failure() says why).
    bool report(std::string_view directory, dirstream::DIR* dir, Totals& totals, std::ostream& out,
                std::ostream& err);

    // Tells `progress` (not owned; null: nobody) how the count of each file goes.
    void set_progress(count::Progress* progress) { files_.set_progress(progress); }

    // The exit status of the first file or listing that failed so far, 0 while none has.
    int first_error() const { return first_error_; }

    // The failure of the output, shared with the rest of the dialogue: whichever write or flush
    // meets it first keeps its reason.
    OutputFailure& output_failure() { return output_; }

  private:
    // Adds the count of the file at `path` to `totals` and writes its line to `out`, or its
    // diagnostic to `err`. Returns false when writing to `out` failed.
    bool report_file(const std::string& path, const count::FileCount& count, Totals& totals,
                     std::ostream& out, std::ostream& err);
    // Flushes `out`, then writes one line to `err` for each of the listing's `unshown_` files,
    // which were passed over because their names cannot be shown; the status stays as it was.
    void passed_over(std::string_view directory, std::ostream& out, std::ostream& err);
    // Flushes `out` (a failure is kept in output_), then writes the diagnostic for `subject` to
    // `err` and keeps the first error.
    void failed(std::string_view subject, int code, std::ostream& out, std::ostream& err);

    count::FileCounter files_;
    count::ReadAhead ahead_{files_};
    std::string path_;
    std::string line_;
    std::size_t unshown_ = 0;  // files of this listing passed over, their names unshown
    // The entries listed ahead whose type could not be learnt, and why, in the listing's order.
    std::deque<std::pair<std::string, int>> untyped_;
    int first_error_ = 0;
    OutputFailure output_;
};

}  // namespace dialogue
