// Counting the files of a listing in its order while the system opens and reads the next ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "count/file_counter.h"
#include "platform/async_files.h"

namespace count {

// Gives the next path of the listing as reported, the path to open it by, and whether to count
// it (a path that is not counted is never opened); false at the end of the listing.
using PathSource =
    std::function<bool(std::string& path, platform::native_path& open_path, bool& wanted)>;

// Takes paths from a PathSource a bounded number ahead of the one being counted and starts their
// opens and first reads, so the disk works on them while earlier files are counted. Where the
// system has no asynchronous files, each path is counted in its turn, exactly as by count_file.
class ReadAhead {
  public:
    static constexpr unsigned depth = 128;                 // paths ahead, at most
    static constexpr std::size_t path_bytes = 256 * 1024;  // bytes of paths ahead, at most
    static constexpr std::size_t first_read = 16 * 1024;   // bytes read ahead of each file

    explicit ReadAhead(FileCounter& files);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Begins a listing; the previous one, if any, must have been ended by finish.
    void start(PathSource source);

    // The next path of the listing, in its order, and its line count: nullopt when it was not
    // wanted or did not open as a regular file. False at the end of the listing.
    bool next(std::string& path, std::optional<std::int64_t>& lines);

    // Ends the listing early or at its end: waits for what is in flight and closes what is open.
    void finish();

    // True when the files are read ahead (false: every file is read in its turn).
    bool asynchronous() const { return async_ != nullptr; }

  private:
    enum class State { excluded, opening, reading, read, failed, in_turn };
    struct Slot {
        std::string path;
        platform::native_path open_path;
        State state = State::failed;
        platform::file_id file = -1;
        std::int64_t size = 0;
        std::int64_t bytes = 0;
        bool read_error = false;
    };

    void fill();
    void handle(const platform::completion& done);
    // Waits until the slot at the head is no longer in flight.
    void settle_head();
    char* buffer_of(std::size_t slot) { return buffers_[slot * (first_read / 4096)].bytes; }
    std::optional<std::int64_t> take(Slot& slot);

    FileCounter& files_;
    std::unique_ptr<platform::AsyncFiles> async_;
    PathSource source_;
    bool source_ended_ = true;
    bool stopping_ = false;  // finishing: nothing new is read
    std::vector<Slot> slots_;
    platform::native_path open_path_;  // the plain path's
    struct alignas(4096) Page {
        char bytes[4096];
    };
    std::unique_ptr<Page[]> buffers_;  // first_read bytes a slot, left untouched until used
    std::size_t head_ = 0;
    std::size_t filled_ = 0;
    std::size_t queued_bytes_ = 0;
    unsigned unsubmitted_ = 0;
};

}  // namespace count
