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

// Once a file has been counted for `delay`, shows "NAME: COUNTED of SIZE, RATE" on one line of
// `terminal`, redrawn at most every `interval`, and erases it when the file is done, so the
// next output starts on a clean line. The line takes at most `columns` - 1 bytes, so that it
// never reaches the terminal's last column (where many terminals wrap).
class ProgressLine : public count::Progress {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Told how many bytes the line may take on the terminal whenever that changes: the wider
    // width before a wider line is written, 0 once it is erased; so that a signal handler that
    // blanks that many always covers what shows.
    using Shown = std::function<void(std::size_t)>;
    static constexpr std::chrono::milliseconds delay{1000};
    static constexpr std::chrono::milliseconds interval{250};

    static std::chrono::steady_clock::time_point steady_now() {
        return std::chrono::steady_clock::now();
    }

    ProgressLine(std::ostream& terminal, int columns, Clock clock = steady_now, Shown shown = {});

    void begin(std::string_view name) override;
    void advance(std::int64_t counted, std::int64_t size) override;
    void end() override;

    // The status text for `name` after `counted` of `size` bytes in `elapsed`, at most `width`
    // bytes: the name loses its front first ("..." stands for it), then goes altogether.
    static std::string status(std::string_view name, std::int64_t counted, std::int64_t size,
                              std::chrono::nanoseconds elapsed, std::size_t width);

  private:
    void write(const std::string& text);

    std::ostream& terminal_;
    std::size_t width_;
    Clock clock_;
    Shown shown_;
    std::string_view name_;
    std::chrono::steady_clock::time_point started_{};
    std::chrono::steady_clock::time_point drawn_at_{};
    std::size_t drawn_ = 0;  // bytes of the line on the terminal now
    std::string line_;
};

}  // namespace dialogue
