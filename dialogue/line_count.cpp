// The line count of one directory entry: path, exclusion, counting and the per-file report.
#include "line_count.h"

#include <cerrno>
#include <charconv>
#include <ostream>

#include "errors.h"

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

void diagnose(std::string_view subject, int code, std::ostream& err) {
    std::string text = "linecount: ";
    text += subject;
    text += ": ";
    text += platform::message_of(code);
    text += '\n';
    err.write(text.data(), static_cast<std::streamsize>(text.size()));
    err.flush();
    // The diagnostic is not the program's output: a failure to write it does not end the run.
    err.clear();
}

void LineCounter::failed(std::string_view subject, int code, std::ostream& err) {
    diagnose(subject, code, err);
    if (first_error_ == 0) first_error_ = platform::status_of(code);
}

bool LineCounter::report(const std::string& path, const count::FileCount& count, Totals& totals,
                         std::ostream& out, std::ostream& err) {
    if (count.kind == count::FileCount::Kind::not_counted) return true;
    if (count.kind == count::FileCount::Kind::failed) {
        failed(path, count.error, err);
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
    out.write(line_.data(), static_cast<std::streamsize>(line_.size()));
    out.flush();
    return out.good();
}

namespace {

// Forms "directory/entry" in `path`. Returns false when the path is excluded: such a file is
// never shown or added, so it is not read at all.
bool form_path(std::string& path, std::string_view directory, const char* entry) {
    path.assign(directory);
    path += '/';
    path += entry;
    return !is_excluded(path);
}

}  // namespace

bool LineCounter::count_entry(std::string_view directory, const char* entry, Totals& totals,
                              std::ostream& out, std::ostream& err) {
    if (!form_path(path_, directory, entry)) return true;
    if (!platform::native_from_narrow(path_, open_path_)) return true;
    return report(path_, files_.count_file(open_path_.c_str()), totals, out, err);
}

bool LineCounter::count_listing(std::string_view directory, dirstream::DIR* dir, Totals& totals,
                                std::ostream& out, std::ostream& err) {
    ahead_.start(
        [this, directory, dir](std::string& path, platform::native_path& open_path, bool& wanted) {
            dirstream::dirent* entry = dirstream::readdir(dir);
            if (entry == nullptr) return false;
            // Where the platform asks for it, the file is opened through the directory as it was
            // searched, whatever the typed name looks like. The "?" placeholder names no file.
            if (!form_path(path, directory, entry->d_name) || entry->d_reclen == 0) {
                wanted = false;
            } else if (platform::opens_by_search_path) {
                wanted = dirstream::entry_path(dir, wide_path_) &&
                         platform::native_from_wide(wide_path_, open_path);
            } else {
                wanted = platform::native_from_narrow(path, open_path);
            }
            return true;
        });
    bool written = true;
    count::FileCount count;
    while (written && ahead_.next(path_, count)) written = report(path_, count, totals, out, err);
    ahead_.finish();
    if (written && dirstream::listing_error(dir) != 0) {
        failed(directory, dirstream::listing_error(dir), err);
    }
    return written;
}

}  // namespace dialogue
