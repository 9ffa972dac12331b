// The status line shown at a terminal while one file takes long to count.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "count/progress.h"

namespace dialogue {

// What the line knows of the terminal it is drawn on, which may be resized while it shows.
struct TerminalWidth {
    // The width in columns now.
    std::function<int()> columns;
    // Whether the width may have changed since the last call (empty: never); asked before each
    // redraw and erasure, `columns` then read again. The width is also read at each file's first
    // draw, so a resize this did not see (while another part of the program watched) is followed.
    std::function<bool()> resized = {};
    // Whether a character written in the last column leaves the cursor on its row until the next
    // one (the deferred wrap of VT100-style terminals): then the row is blanked to its last
    // column after a resize, since a terminal that cuts its rows keeps that column's cell.
    bool wrap_deferred = false;
    // The bytes that erase the screen from the cursor to its end (ESC [ J), where the terminal
    // takes them: after a resize they erase the line from its start whatever the terminal made of
    // it. Empty: the row is blanked instead.
    std::string_view erase_below = {};
};

// Once a file has been counted for `delay`, shows on one line of `terminal`
// "NAME: COUNTED of SIZE (PERCENT), RATE, TIME left", redrawn at most every `interval`, and
// erases it when the file is done, so the next output starts on a clean line. The line takes at
// most the terminal's columns - 1 bytes, so that it never reaches the last column (where many
// terminals wrap), and follows the width when the terminal is resized. Each draw leaves the cursor
// at the line's start: a terminal that reflows its rows when narrowed (joining and wrapping them
// again at the new width) keeps the cursor on the line's first character, so the next draw erases
// every row the line took from there, and a terminal that cuts its rows loses nothing above it.
class ProgressLine : public count::Progress {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Told how many bytes the line may take on the terminal whenever that changes: the wider
    // width before a wider line is written, the narrower one once the terminal was narrowed, 0
    // once it is erased, and 0 as each file begins; so that a signal handler that blanks that
    // many always covers what shows and never wraps.
    using Shown = std::function<void(std::size_t)>;
    static constexpr std::chrono::milliseconds delay{1000};
    static constexpr std::chrono::milliseconds interval{250};

    static std::chrono::steady_clock::time_point steady_now() {
        return std::chrono::steady_clock::now();
    }

    ProgressLine(std::ostream& terminal, TerminalWidth width, Clock clock = steady_now,
                 Shown shown = {});
    // A terminal of `columns` that is never resized.
    ProgressLine(std::ostream& terminal, int columns, Clock clock = steady_now, Shown shown = {});

    void begin(std::string_view name) override;
    void advance(std::int64_t counted, std::int64_t size) override;
    void end() override;

    // The status text for `name` after `counted` of `size` bytes (`size` 0 or less, or below
    // `counted`: not known) in `elapsed`, at most `width` bytes. Where the whole text does not
    // fit, the least useful parts give way first: the name loses its front ("..." stands for it,
    // down to its last 8 bytes), then the rate goes, then the amounts, then the name; the
    // percentage and the time left stay in any width of 19 bytes and more.
    static std::string status(std::string_view name, std::int64_t counted, std::int64_t size,
                              std::chrono::nanoseconds elapsed, std::size_t width);

  private:
    void take_width(int columns);
    std::size_t row_blanks() const;
    void erase_rows();
    void follow_resize();
    void write(const std::string& text);

    std::ostream& terminal_;
    TerminalWidth terminal_width_;
    std::size_t columns_ = 0;
    std::size_t width_ = 0;  // the bytes a line may take: columns_ - 1
    Clock clock_;
    Shown shown_;
    std::string_view name_;
    std::chrono::steady_clock::time_point started_{};
    std::chrono::steady_clock::time_point drawn_at_{};
    std::size_t drawn_ = 0;     // bytes of the line the row may show now
    std::size_t told_ = 0;      // the columns they take, as shown_ was told
    bool blank_row_ = false;    // resized since the last draw: the whole row is to be blanked
    bool width_known_ = false;  // read for the file being counted
    std::string line_;
};

}  // namespace dialogue
