// The status line shown at a terminal while one file takes long to count.
#include "dialogue/progress_line.h"

#include <cstdio>
#include <iterator>
#include <ostream>
#include <utility>

namespace dialogue {

namespace {

// `bytes` in the largest binary unit that keeps it at 1 or more, e.g. "12.5 MiB".
std::string amount(double bytes) {
    static constexpr const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    std::size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < std::size(units)) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
    }
    return text;
}

bool continues_character(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

ProgressLine::ProgressLine(std::ostream& terminal, int columns, Clock clock, Shown shown)
    : terminal_(terminal),
      width_(columns > 1 ? static_cast<std::size_t>(columns - 1) : 0),
      clock_(std::move(clock)),
      shown_(std::move(shown)) {}

std::string ProgressLine::status(std::string_view name, std::int64_t counted, std::int64_t size,
                                 std::chrono::nanoseconds elapsed, std::size_t width) {
    double seconds = std::chrono::duration<double>(elapsed).count();
    std::string tail = ": " + amount(static_cast<double>(counted)) + " of " +
                       amount(static_cast<double>(size)) + ", " +
                       amount(seconds > 0 ? static_cast<double>(counted) / seconds : 0) + "/s";
    static constexpr std::string_view cut = "...";
    if (name.size() + tail.size() > width) {
        if (tail.size() + cut.size() + 1 > width)
            return tail.size() - 2 <= width ? tail.substr(2) : "";
        std::size_t keep = width - tail.size() - cut.size();
        std::size_t from = name.size() - keep;
        // Never from the middle of a UTF-8 character.
        while (from < name.size() && continues_character(name[from])) ++from;
        return std::string(cut) + std::string(name.substr(from)) + tail;
    }
    return std::string(name) + tail;
}

void ProgressLine::begin(std::string_view name) {
    name_ = name;
    started_ = clock_();
    drawn_at_ = started_;
    drawn_ = 0;
}

void ProgressLine::advance(std::int64_t counted, std::int64_t size) {
    if (width_ == 0) return;
    auto now = clock_();
    if (now - started_ < delay || (drawn_ > 0 && now - drawn_at_ < interval)) return;
    std::string text = status(name_, counted, size, now - started_, width_);
    line_.assign(1, '\r');
    line_ += text;
    // Blanks over what is left of a longer line before.
    if (text.size() < drawn_) line_.append(drawn_ - text.size(), ' ');
    if (text.size() > drawn_) {
        drawn_ = text.size();
        if (shown_) shown_(drawn_);
    }
    drawn_at_ = now;
    write(line_);
}

void ProgressLine::end() {
    if (drawn_ == 0) return;
    line_.assign(1, '\r');
    line_.append(drawn_, ' ');
    line_ += '\r';
    drawn_ = 0;
    write(line_);
    if (shown_) shown_(0);
}

void ProgressLine::write(const std::string& text) {
    terminal_.write(text.data(), static_cast<std::streamsize>(text.size()));
    terminal_.flush();
    // A terminal that fails to take the line must not fail later messages on the same stream.
    terminal_.clear();
}

}  // namespace dialogue
