// Test helper: a schedule seam that records the points threads reach and holds them where told.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "count/schedule_seam.h"

namespace testing_support {

class HeldSchedule : public count::ScheduleSeam {
  public:
    using Point = count::ScheduleSeam::Point;
    // Called at every point after it is recorded, on the thread that reached it; may hold it.
    std::function<void(Point, std::uint64_t)> rule;

    void reached(Point point, std::uint64_t job) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.emplace(std::make_pair(point, job), std::this_thread::get_id());
            ++reached_;
        }
        changed_.notify_all();
        if (rule) rule(point, job);
    }

    // Waits until `done` holds of what was reached, 20 seconds at most (a guard against a hang,
    // never a measure of time). True if it held. `done` runs unlocked; a point reached meanwhile
    // has it run again.
    bool wait_until(const std::function<bool(HeldSchedule&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            const std::uint64_t before = reached_;
            lock.unlock();
            const bool held = done(*this);
            lock.lock();
            if (held) return true;
            if (!changed_.wait_until(lock, deadline, [&] { return reached_ != before; })) {
                return false;
            }
        }
    }
    bool wait_for(Point point, std::uint64_t job) {
        return wait_until([&](HeldSchedule& s) { return s.seen(point, job); });
    }

    // Forgets what was reached, for the next listing.
    void forget() {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.clear();
    }

    bool seen(Point point, std::uint64_t job) {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_.count({point, job}) > 0;
    }
    // The thread that reached `point` for `job` first; a default id while none has.
    std::thread::id who(Point point, std::uint64_t job) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = seen_.find({point, job});
        return found == seen_.end() ? std::thread::id{} : found->second;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<std::pair<Point, std::uint64_t>, std::thread::id> seen_;
    std::uint64_t reached_ = 0;  // points reached so far
};

}  // namespace testing_support
