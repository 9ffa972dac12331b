// The windows of one file counted by several threads at once: which window next, and the sum.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "count/read_policy.h"
#include "count/span_count.h"
#include "count/workers/ownership_check.h"

namespace count {

// A file of `size` bytes (its size at the open) is counted in windows of `window` bytes, the last
// one shorter, and then from `size` on to its present end (the rest: what it grew by meanwhile).
// Windows are handed out in the file's order, counted in any order and summed in the file's order:
//
//     summed <= claimed <= min(windows, summed + ahead)
//
// so the counts waiting to be summed fit in `ahead` parts, and the text ends at its first end
// (0x1A, or the file cut short) whichever window reaches it first: nothing after it is added. The
// rest is read once every window is summed and the count is not over. No I/O and no threads: its
// user calls it under one lock.
class WindowPlan {
  public:
    static constexpr unsigned ahead = SharingPolicy::windows_ahead;

    struct Window {
        std::uint64_t index = 0;
        std::int64_t begin = 0;
        std::int64_t limit = 0;  // bytes
    };

    WindowPlan() = default;
    WindowPlan(std::int64_t size, std::int64_t window_bytes)
        : size_(size),
          window_bytes_(window_bytes),
          windows_(static_cast<std::uint64_t>((size + window_bytes - 1) / window_bytes)) {}

    // The windows that can be handed out now.
    std::uint64_t windows_waiting() const {
        if (stopped_ || ran_short_ || total_.over()) return 0;
        return std::min(windows_, summed_ + ahead) - claimed_;
    }
    bool window_waiting() const { return windows_waiting() > 0; }
    Window claim_window() {
        check_owner(window_waiting(), "a window claimed that is not waiting");
        Window w;
        w.index = claimed_++;
        w.begin = static_cast<std::int64_t>(w.index) * window_bytes_;
        w.limit = std::min(window_bytes_, size_ - w.begin);
        ++in_flight_;
        return w;
    }
    // Window `index` counted as `count`: added with those before it once they are all in.
    void add_window(std::uint64_t index, const SpanCount& count) {
        check_owner(
            in_flight_ > 0 && index >= summed_ && index < claimed_ && !parts_[index % ahead].in,
            "a window counted that was not handed out");
        --in_flight_;
        Part& part = parts_[index % ahead];
        part.count = count;
        part.in = true;
        while (summed_ < claimed_ && !total_.over() && parts_[summed_ % ahead].in) {
            Part& next = parts_[summed_ % ahead];
            total_.append(next.count);
            next.in = false;
            ++summed_;
        }
    }

    // Every window is summed and the count goes on: the rest, from `size` on, is to be read.
    bool rest_waiting() const {
        return !stopped_ && !ran_short_ && !rest_claimed_ && summed_ == windows_ && !total_.over();
    }
    std::int64_t claim_rest() {
        check_owner(rest_waiting(), "a rest claimed that is not waiting");
        rest_claimed_ = true;
        ++in_flight_;
        return size_;
    }
    void add_rest(const SpanCount& count) {
        check_owner(rest_claimed_ && !rest_done_ && in_flight_ == 1,
                    "a rest counted that was not handed out");
        --in_flight_;
        total_.append(count);
        rest_done_ = true;
    }

    // A window or the rest could not be opened for want of descriptors or memory: the file is
    // to be counted again in its turn.
    void mark_ran_short() {
        check_owner(in_flight_ > 0, "a shortage reported of nothing handed out");
        --in_flight_;
        ran_short_ = true;
    }
    bool ran_short() const { return ran_short_; }

    // Nothing more is handed out.
    void stop() { stopped_ = true; }

    // Nothing is being counted and nothing more will be: the total is final, or given up (stopped
    // or ran short).
    bool finished() const {
        return in_flight_ == 0 && (stopped_ || ran_short_ || total_.over() || rest_done_);
    }
    // The count so far; the file's count once finished and neither stopped nor ran short.
    const SpanCount& total() const { return total_; }
    bool stopped() const { return stopped_; }

    std::uint64_t windows() const { return windows_; }
    std::uint64_t claimed() const { return claimed_; }
    std::uint64_t summed() const { return summed_; }

  private:
    struct Part {
        SpanCount count;
        bool in = false;
    };
    std::int64_t size_ = 0;
    std::int64_t window_bytes_ = 1;
    std::uint64_t windows_ = 0;
    std::uint64_t claimed_ = 0;
    std::uint64_t summed_ = 0;
    unsigned in_flight_ = 0;
    bool rest_claimed_ = false;
    bool rest_done_ = false;
    bool stopped_ = false;
    bool ran_short_ = false;
    SpanCount total_;
    std::array<Part, ahead> parts_{};
};

}  // namespace count
