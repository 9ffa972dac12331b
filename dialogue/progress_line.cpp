// The status line shown at a terminal while one file takes long to count.
#include "dialogue/progress_line.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

namespace dialogue {

namespace {

// `bytes` in the largest binary unit that keeps it at 1 or more, e.g. "12.5 MiB".
std::string amount(double bytes) {
    static constexpr const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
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

// `seconds` as a clock shows it, "0:42", "12:34", "1:02:03", up to "99:59:59"; then in days,
// "4 days", up to "999+ days". At most 9 bytes. (Rounded by hand: the program links no libm.)
std::string duration(double seconds) {
    constexpr double longest = 1000.0 * 86400;
    if (seconds >= longest) return "999+ days";
    // Up to the next second, bar a thousandth: the last bits of a division differ between
    // processors (x87 keeps more of them), and a figure must not.
    auto whole = static_cast<long long>(seconds);
    if (seconds - static_cast<double>(whole) > 0.001) ++whole;
    char text[32];
    long long hours = whole / 3600;
    if (hours >= 100) {
        std::snprintf(text, sizeof text, "%lld days", whole / 86400);
    } else if (hours > 0) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
}

bool continues_character(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Whether the character `c` takes two columns at a terminal: the wide ones of East Asian scripts,
// and emoji.
bool is_wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
           (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The columns `text` takes at a terminal: one a character, two a wide one, and one for each byte
// that is not part of a UTF-8 character (a terminal shows each so). Never more than its bytes, so
// a line that fits the width in bytes fits it on screen.
std::size_t columns_of(std::string_view text) {
    std::size_t columns = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 1;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= text.size() || !continues_character(text[i + k])) {
                length = 1;
                break;
            }
            c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        columns += length > 1 && is_wide(c) ? 2 : 1;
        i += length;
    }
    return columns;
}

// The fewest bytes of a name kept behind "..." before a part of the figures gives way instead.
constexpr std::size_t kept_of_a_name = 8;

// "NAME: TAIL" in `width`, the name's front cut if need be, but no shorter than kept_of_a_name.
std::optional<std::string> named(std::string_view name, const std::string& tail,
                                 std::size_t width) {
    static constexpr std::string_view cut = "...";
    static constexpr std::string_view colon = ": ";
    if (name.size() + colon.size() + tail.size() <= width) {
        return std::string(name) + std::string(colon) + tail;
    }
    if (tail.size() + colon.size() + cut.size() + kept_of_a_name > width) return std::nullopt;
    std::size_t keep = width - tail.size() - colon.size() - cut.size();
    if (keep >= name.size()) return std::nullopt;
    std::size_t from = name.size() - keep;
    // Never from the middle of a UTF-8 character.
    while (from < name.size() && continues_character(name[from])) ++from;
    return std::string(cut) + std::string(name.substr(from)) + std::string(colon) + tail;
}

}  // namespace

ProgressLine::ProgressLine(std::ostream& terminal, TerminalWidth width, Clock clock, Shown shown)
    : terminal_(terminal),
      terminal_width_(std::move(width)),
      clock_(std::move(clock)),
      shown_(std::move(shown)) {}

ProgressLine::ProgressLine(std::ostream& terminal, int columns, Clock clock, Shown shown)
    : ProgressLine(terminal, TerminalWidth{[columns] { return columns; }}, std::move(clock),
                   std::move(shown)) {}

std::string ProgressLine::status(std::string_view name, std::int64_t counted, std::int64_t size,
                                 std::chrono::nanoseconds elapsed, std::size_t width) {
    double seconds = std::chrono::duration<double>(elapsed).count();
    double rate = seconds > 0 ? static_cast<double>(counted) / seconds : 0;
    const std::string done = amount(static_cast<double>(counted));
    const std::string speed = amount(rate) + "/s";
    // The tails, fullest first, each dropping the least useful part of the one before; the first
    // `named_tails` are tried after the name, before any is tried alone.
    std::vector<std::string> tails;
    std::size_t named_tails = 4;
    if (size <= 0 || counted > size) {
        tails = {done + ", " + speed, done};
    } else {
        int percent = counted == size
                          ? 100
                          : std::min(99, static_cast<int>(static_cast<double>(counted) * 100 /
                                                          static_cast<double>(size)));
        const std::string share = std::to_string(percent) + "%";
        const std::string amounts = done + " of " + amount(static_cast<double>(size));
        if (rate > 0) {
            const std::string left = duration(static_cast<double>(size - counted) * seconds /
                                              static_cast<double>(counted)) +
                                     " left";
            tails = {amounts + " (" + share + "), " + speed + ", " + left,
                     amounts + " (" + share + "), " + left, share + ", " + left, share};
            // The name gives way before the time left does.
            named_tails = 3;
        } else {
            tails = {amounts + " (" + share + "), " + speed, amounts + " (" + share + ")", share};
        }
    }
    for (std::size_t i = 0; i < std::min(named_tails, tails.size()); ++i) {
        if (auto text = named(name, tails[i], width)) return *text;
    }
    for (const std::string& tail : tails) {
        if (tail.size() <= width) return tail;
    }
    return "";
}

void ProgressLine::begin(std::string_view name) {
    name_ = name;
    started_ = clock_();
    drawn_at_ = started_;
    drawn_ = 0;
    told_ = 0;
    width_known_ = false;
    if (shown_) shown_(0);
}

void ProgressLine::take_width(int columns) {
    const std::size_t before = columns_;
    columns_ = columns > 0 ? static_cast<std::size_t>(columns) : 0;
    width_ = columns_ > 1 ? columns_ - 1 : 0;
    width_known_ = true;
    if (drawn_ == 0 || columns_ == before) return;
    // Resized under the line: a terminal that cuts its rows keeps what the last column held, one
    // that reflows them may have wrapped the line into rows below the cursor's, or joined it with
    // the rows it had wrapped into, so before the next draw the screen is erased from the line's
    // start (or, with no way to, its row blanked whole, short of the last column where a wrap there
    // is not deferred); what it can show of the line before then is within the new width.
    blank_row_ = true;
    drawn_ = std::min(drawn_, width_);
    told_ = std::min(told_, width_);
    if (shown_) shown_(told_);
}

std::size_t ProgressLine::row_blanks() const {
    return terminal_width_.wrap_deferred ? columns_ : width_;
}

void ProgressLine::erase_rows() {
    if (!terminal_width_.erase_below.empty()) {
        line_ += terminal_width_.erase_below;
        return;
    }
    line_.append(row_blanks(), ' ');
    line_ += '\r';
}

void ProgressLine::follow_resize() {
    if (terminal_width_.resized && terminal_width_.resized()) {
        take_width(terminal_width_.columns());
    } else if (!width_known_) {
        take_width(terminal_width_.columns());
    }
}

void ProgressLine::advance(std::int64_t counted, std::int64_t size) {
    auto now = clock_();
    if (now - started_ < delay || (drawn_at_ != started_ && now - drawn_at_ < interval)) return;
    drawn_at_ = now;
    follow_resize();
    line_.assign(1, '\r');
    if (blank_row_) {
        erase_rows();
        blank_row_ = false;
    }
    if (width_ == 0) {
        if (line_.size() > 1) write(line_);
        return;
    }
    std::string text = status(name_, counted, size, now - started_, width_);
    line_ += text;
    // Blanks over what is left of a longer line before.
    if (text.size() < drawn_) line_.append(drawn_ - text.size(), ' ');
    drawn_ = std::max(drawn_, text.size());
    // A signal handler is told the columns that show, which a name outside ASCII takes fewer of
    // than bytes: told bytes, it would take a key's echo for a wrap and blank the row above.
    const std::size_t columns = columns_of(text);
    if (columns > told_) {
        told_ = columns;
        if (shown_) shown_(told_);
    }
    line_ += '\r';
    write(line_);
}

void ProgressLine::end() {
    if (drawn_ > 0) follow_resize();
    if (drawn_ == 0 && !blank_row_) return;
    line_.assign(1, '\r');
    if (blank_row_) {
        erase_rows();
    } else {
        line_.append(drawn_, ' ');
        line_ += '\r';
    }
    drawn_ = 0;
    told_ = 0;
    blank_row_ = false;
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
