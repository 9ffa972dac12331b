// The report of one listing: each entry's path, the exclusion filter, its count and its line.
#include "dialogue/listing_report.h"

#include <ostream>

namespace dialogue {

bool is_excluded(std::string_view path) {
    return path.find(".db") != std::string_view::npos ||
           path.find(".zip") != std::string_view::npos ||
           path.find(".ico") != std::string_view::npos;
}

bool ListingReport::report_file(const std::string& path, std::optional<std::int64_t> lines,
                                Totals& totals, std::ostream& out) {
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

bool ListingReport::report(std::string_view directory, dirstream::DIR* dir, Totals& totals,
                           std::ostream& out) {
    ahead_.start(
        [directory, dir](std::string& path, platform::native_path& open_path, bool& wanted) {
            dirstream::dirent* entry = dirstream::readdir(dir);
            if (entry == nullptr) return false;
            path.assign(directory);
            path += '/';
            path += entry->d_name;
            // An excluded file is never shown or added, so it is not opened at all.
            wanted = !is_excluded(path) && dirstream::open_path(dir, path, open_path);
            return true;
        });
    bool written = true;
    std::optional<std::int64_t> lines;
    while (written && ahead_.next(path_, lines)) written = report_file(path_, lines, totals, out);
    ahead_.finish();
    return written;
}

}  // namespace dialogue
