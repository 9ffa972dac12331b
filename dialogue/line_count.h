// The line count of one directory entry: path, exclusion, counting and the per-file report.
#pragma once

#include <cstdint>
#include <iosfwd>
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

// Writes "linecount: SUBJECT: MESSAGE" for the error code `code` (errors.h) to `err`.
void diagnose(std::string_view subject, int code, std::ostream& err);

// Forms each entry's path, filters it, has it counted and writes its report line.
class LineCounter {
  public:
    // Forms "directory/entry", and unless it is excluded or does not open, adds its count to
    // `totals` and writes its report line to `out`; a file that fails (a read error, out of
    // descriptors or memory) is not added, and gets a diagnostic on `err` instead. Returns false
    // when writing to `out` failed.
    bool count_entry(std::string_view directory, const char* entry, Totals& totals,
                     std::ostream& out, std::ostream& err);

    // Runs count_entry for every entry of `dir`, listed as `directory`, in the listing's order,
    // until the end or the first failed write to `out`. A listing that fails part way gets a
    // diagnostic naming `directory` on `err` after what it listed. Returns false when writing
    // to `out` failed.
    bool count_listing(std::string_view directory, dirstream::DIR* dir, Totals& totals,
                       std::ostream& out, std::ostream& err);

    // The exit status of the first file or listing that failed so far, 0 while none has.
    int first_error() const { return first_error_; }

  private:
    // Adds the count of the file at `path` to `totals` and writes its report line to `out`, or
    // its diagnostic to `err`. Returns false when writing to `out` failed.
    bool report(const std::string& path, const count::FileCount& count, Totals& totals,
                std::ostream& out, std::ostream& err);
    void failed(std::string_view subject, int code, std::ostream& err);

    count::FileCounter files_;
    count::ReadAhead ahead_{files_};
    std::string path_;
    std::string line_;
    platform::native_path open_path_;
    std::wstring wide_path_;
    int first_error_ = 0;
};

}  // namespace dialogue
