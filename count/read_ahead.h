// Counting the files of a listing in its order while the system opens and reads the next ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
// The queue is set up at the first listing, so a run short of descriptors gives them to the
// directory first (and then, the queue refused, reads every file in its turn).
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

    // The next path of the listing, in its order, and what counting it gave (not counted when it
    // was not wanted). False at the end of the listing.
    bool next(std::string& path, FileCount& count);

    // Ends the listing early or at its end: waits for what is in flight and closes what is open.
    void finish();

    // True when the files are read ahead (false: every file is read in its turn). Sets up the
    // queue if no listing has yet.
    bool asynchronous();

  private:
    // in_turn: opened by the read loop when its turn comes. opened: open, nothing read ahead.
    enum class State { excluded, opening, reading, read, opened, not_file, in_turn };
    struct Slot {
        std::string path;
        platform::native_path open_path;
        State state = State::not_file;
        platform::file_id file = -1;
        std::int64_t size = 0;
        std::int64_t bytes = 0;
        int error = 0;  // of the first read
    };

    void set_up();
    void fill();
    void handle(const platform::completion& done);
    // Waits until the slot at the head is no longer in flight.
    void settle_head();
    char* buffer_of(std::size_t slot) { return buffers_[slot * (first_read / 4096)].bytes; }
    FileCount take(Slot& slot);

    FileCounter& files_;
    std::unique_ptr<platform::AsyncFiles> async_;
    bool set_up_ = false;
    PathSource source_;
    bool source_ended_ = true;
    bool stopping_ = false;        // finishing: nothing new is read
    bool short_of_files_ = false;  // an open ahead lacked descriptors or memory: no more ahead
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
