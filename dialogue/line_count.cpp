// The line count of one directory entry: path, exclusion, counting and the per-file report.
#include "line_count.h"

#include <charconv>
#include <ostream>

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

bool LineCounter::report(const std::string& path, std::optional<std::int64_t> lines, Totals& totals,
                         std::ostream& out) {
    if (!lines) return true;
    totals.lines += *lines;
    totals.files += 1;
    line_.assign("Number of lines for file ");
    line_ += path;
    line_ += " is ";
    append_decimal(line_, *lines);
    line_ += '\n';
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
                              std::ostream& out) {
    if (!form_path(path_, directory, entry)) return true;
    if (!platform::native_from_narrow(path_, open_path_)) return true;
    std::optional<std::int64_t> lines;
    {
        count::ProgressScope watched(files_.progress(), path_);
        lines = files_.count_file(open_path_.c_str());
    }
    return report(path_, lines, totals, out);
}

bool LineCounter::count_listing(std::string_view directory, dirstream::DIR* dir, Totals& totals,
                                std::ostream& out) {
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
    std::optional<std::int64_t> lines;
    while (written && ahead_.next(path_, lines)) written = report(path_, lines, totals, out);
    ahead_.finish();
    return written;
}

}  // namespace dialogue
