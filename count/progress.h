// A watcher told how far the counting of each file has got, block by block.
#pragma once

#include <cstdint>
#include <string_view>

namespace count {

// The counter calls begin before a file, advance after each block, mapping or window it counted,
// and end after the file; calls never nest. What a watcher shows, and when, is its own affair;
// advance is called every few hundred KiB and must stay cheap.
class Progress {
  public:
    virtual ~Progress() = default;
    // A file starts: `name` as reported, valid until end.
    virtual void begin(std::string_view name) = 0;
    // `counted` bytes of the file, whose size at the open was `size`, have been counted.
    virtual void advance(std::int64_t counted, std::int64_t size) = 0;
    // The file's count is over; nothing shown for it may stay.
    virtual void end() = 0;
};

// Brackets the count of one file for `progress` (null: nobody watches).
class ProgressScope {
  public:
    ProgressScope(Progress* progress, std::string_view name) : progress_(progress) {
        if (progress_ != nullptr) progress_->begin(name);
    }
    ~ProgressScope() {
        if (progress_ != nullptr) progress_->end();
    }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

  private:
    Progress* progress_;
};

}  // namespace count
