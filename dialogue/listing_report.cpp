// The report of one listing: each entry's path, the exclusion filter, its count and its line.
#include "dialogue/listing_report.h"

#include <cerrno>
#include <ostream>
#include <streambuf>
#include <string>

#include "platform/errors.h"

namespace dialogue {

bool is_excluded(std::string_view path) {
    return path.find(".db") != std::string_view::npos ||
           path.find(".zip") != std::string_view::npos ||
           path.find(".ico") != std::string_view::npos;
}

namespace {

// Writes "linecount: SUBJECT: MESSAGE" to `err`.
void tell(std::string_view subject, const std::string& message, std::ostream& err) {
    std::string text = "linecount: ";
    text += subject;
    text += ": ";
    text += message;
    text += '\n';
    err.write(text.data(), static_cast<std::streamsize>(text.size()));
    err.flush();
    // The diagnostic is not the program's output: a failure to write it does not end the run.
    err.clear();
}

}  // namespace

void diagnose(std::string_view subject, int code, std::ostream& err) {
    tell(subject, platform::message_of(code), err);
}

void diagnose_write_error(int value, std::ostream& err) {
    tell("write error", platform::message_of_errno(value), err);
}

bool OutputFailure::check(std::ostream& out) {
    if (out.good()) return true;
    if (code_ == 0) {
        const int seen = errno;
        errno = 0;
        if (out.rdbuf() != nullptr) out.rdbuf()->pubsync();
        if (errno == 0) errno = seen;
        code_ = platform::errno_or_eio();
    }
    return false;
}

void ListingReport::failed(std::string_view subject, int code, std::ostream& out,
                           std::ostream& err) {
    // The lines before it are shown first, so the diagnostic stays after them.
    errno = 0;
    out.flush();
    output_.check(out);
    diagnose(subject, code, err);
    if (first_error_ == 0) first_error_ = platform::status_of(code);
}

void ListingReport::passed_over(std::string_view directory, std::ostream& out, std::ostream& err) {
    errno = 0;
    out.flush();
    output_.check(out);
    std::string text = "linecount: ";
    text += directory;
    text += ": a file whose name cannot be shown here was passed over\n";
    for (; unshown_ > 0; --unshown_) {
        err.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    err.flush();
    err.clear();  // as for every diagnostic: not the program's output
}

bool ListingReport::report_file(const std::string& path, const count::FileCount& count,
                                Totals& totals, std::ostream& out, std::ostream& err) {
    if (count.kind == count::FileCount::Kind::not_counted) return true;
    if (count.kind == count::FileCount::Kind::failed) {
        failed(path, count.error, out, err);
        return true;
    }
    totals.lines += count.lines;
    totals.files += 1;
    line_.assign("Number of lines for file ");
    line_ += path;
    line_ += " is ";
    append_decimal(line_, count.lines);
    line_ += '\n';
    errno = 0;  // what opening and reading left there is not the write's
    // Kept until the output is flushed: before the dialogue reads its input, and before a file
    // whose count is not ready yet (set_before_wait).
    out.write(line_.data(), static_cast<std::streamsize>(line_.size()));
    return output_.check(out);
}

bool ListingReport::report(std::string_view directory, dirstream::DIR* dir, Totals& totals,
                           std::ostream& out, std::ostream& err) {
    unshown_ = 0;
    ahead_.start(
        [this, directory, dir](std::string& path, platform::native_path& open_path, bool& wanted) {
            dirstream::dirent* entry = dirstream::readdir(dir);
            if (entry == nullptr) return false;
            path.assign(directory);
            path += '/';
            path += entry->d_name;
            // An excluded file is never shown or added, so it is not opened at all.
            const bool excluded = is_excluded(path);
            wanted = !excluded && dirstream::open_path(dir, path, open_path);
            if (!excluded && dirstream::unshown_file(dir)) ++unshown_;
            // Why an entry is not known to be a file is told in its turn, among the lines.
            const int untyped = excluded ? 0 : dirstream::entry_type_error(dir);
            if (untyped != 0) untyped_.emplace_back(path, untyped);
            return true;
        });
    ahead_.set_before_wait([this, &out] {
        errno = 0;
        out.flush();
        output_.check(out);
    });
    bool written = output_.check(out);
    count::FileCount count;
    while (written && ahead_.next(path_, count)) {
        if (!untyped_.empty() && untyped_.front().first == path_) {
            failed(path_, untyped_.front().second, out, err);
            untyped_.pop_front();
        }
        written = report_file(path_, count, totals, out, err);
    }
    ahead_.finish();
    untyped_.clear();
    ahead_.set_before_wait(nullptr);
    if (written && unshown_ > 0) passed_over(directory, out, err);
    if (written && dirstream::listing_error(dir) != 0) {
        failed(directory, dirstream::listing_error(dir), out, err);
    }
    return output_.code() == 0;
}

}  // namespace dialogue
