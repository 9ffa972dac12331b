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
        }
        changed_.notify_all();
        if (rule) rule(point, job);
    }

    // Waits until `done` holds of what was reached, 20 seconds at most (a guard against a hang,
    // never a measure of time). True if it held.
    bool wait_until(const std::function<bool(HeldSchedule&)>& done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            lock.unlock();
            bool held = done(*this);
            lock.lock();
            return held;
        });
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
};

}  // namespace testing_support
