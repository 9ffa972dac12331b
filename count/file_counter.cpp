// Counting the lines of one regular file in its turn: the read loop, and mapped windows.
#include "count/file_counter.h"

#include <algorithm>

#include "count/cache_sparing.h"
#include "count/map_or_read.h"
#include "count/newline_count.h"
#include "platform/mapped_count.h"
#include "platform/memory.h"

namespace count {

namespace {

// Tells the progress watcher how far the count of a file of `size` bytes has got.
class ProgressSink final : public BlockSink {
  public:
    ProgressSink(Progress* progress, std::int64_t size) : progress_(progress), size_(size) {}
    void counted(std::int64_t end, std::int64_t) override {
        if (progress_ != nullptr) progress_->advance(end, size_);
    }

  private:
    Progress* progress_;
    std::int64_t size_;
};

// A mapping of `length` bytes, of mappings of at most `most`.
struct MappingRoom {
    std::int64_t most;
    std::int64_t length;
};

}  // namespace

SpanCount count_planned(platform::file_id file, const ReadPlan& plan, std::int64_t size,
                        std::span<char> buffer, const std::stop_token& stop, BlockSink* sink) {
    switch (plan.advice) {
        case Advice::sequential:
            platform::advise_sequential(file);
            break;
        case Advice::no_read_ahead:
            platform::advise_no_read_ahead(file);
            break;
        case Advice::none:
            break;
    }
    // The file is counted in parts, each mapped or read (MapOrRead): a mapping's size, or a drop
    // step where nothing is mapped. A file larger than the memory at hand has each part dropped
    // from the cache (but for the pages cached before) once the next is counted, whose first fault
    // reads in around it: the cache holds about two parts of it. The file being counted on this
    // thread: a few KiB, kept for the thread.
    thread_local CacheSparing spared;
    spared.begin(file, size, plan.spare_cache);
    const std::int64_t part = plan.mapping > 0 ? plan.mapping : CacheSparing::drop_step;
    MapOrRead way(plan.mapping > 0, part);
    SpanCount total;
    std::int64_t at = 0;
    while (!total.over()) {
        if (stop.stop_requested()) {
            total.stopped = true;
            break;
        }
        // Each mapping is as big as the memory the process may fill allows as it is mapped (a
        // limit lowered while the file is counted), and where none fits now it is read.
        const std::int64_t mapping_now =
            way.maps() && at < size ? mapping_for_memory(platform::memory_to_fill(), plan.mapping)
                                    : 0;
        if (mapping_now > 0) {
            // Nothing is mapped over a hole the file system reports where it is asked: it reads as
            // zeros. Asked once a part.
            const std::int64_t data =
                plan.skip_holes ? platform::data_from(file, at, size) & ~(hole_step - 1) : at;
            if (data > at) {
                total.append({0, data - at});
                if (sink != nullptr) sink->counted(data, data - at);
                at = data;
                continue;
            }
            // Parts start at multiples of the mapping's size, where large folios start.
            const std::int64_t length = std::min(size - at, mapping_now - at % mapping_now);
            // And it is given up while it is read in where the memory no longer has room for it:
            // pages mapped and just read are reclaimed last (a 64 MiB mapping read in as the
            // limit was lowered to 16 MiB was killed for memory, 3 runs of 3).
            MappingRoom room{plan.mapping, length};
            const platform::ReadInSteps steps{
                [](void* context, std::size_t) {
                    const auto* r = static_cast<const MappingRoom*>(context);
                    return mapping_for_memory(platform::memory_to_fill(), r->most) >= r->length;
                },
                &room};
            spared.note_ahead(at, at + length);
            std::size_t n = 0;
            long faults = 0;
            switch (platform::count_mapped(file, at, static_cast<std::size_t>(length), kernel(), n,
                                           faults, steps)) {
                case platform::mapped::counted:
                    total.append({static_cast<std::int64_t>(n), length});
                    spared.drop_before(at);
                    at += length;
                    if (sink != nullptr) sink->counted(at, length);
                    way.mapped(faults);
                    break;
                case platform::mapped::unreadable:
                    way.unreadable();
                    break;
                case platform::mapped::given_up:
                    way.given_up();
                    break;
                case platform::mapped::unavailable:
                case platform::mapped::faulted:
                    way.unavailable();
                    break;
            }
            continue;
        }
        // A part read, or the rest of the file, to its present end, which may lie past the
        // size it had at the open, once nothing more of it is to be mapped.
        const bool rest =
            (!way.may_map_again() && !spared.sparing()) || size - at <= part - at % part;
        const std::int64_t length = rest ? to_the_end : part - at % part;
        spared.note_ahead(at, rest ? to_the_end : at + length);
        const SpanCount span = count_span(file, plan, at, length, buffer, stop, sink, size);
        total.append(span);
        total.uncached = span.uncached && at == 0;
        spared.drop_before(at);
        at += span.bytes;
        way.read();
        if (rest || total.uncached) break;
    }
    spared.drop_before(to_the_end);
    return total;
}

FileCounter::FileCounter(std::size_t mapping)
    : buffer_(new Buffer), mapping_(static_cast<std::int64_t>(mapping)) {}

SpanCount FileCounter::count_by(const platform::opened_file& opened, const FileFacts& facts) {
    ProgressSink sink(progress_, opened.size);
    ReadPlan how = plan(facts, Reader::in_turn);
    how.mapping = std::min(how.mapping, mapping_);
    return count_planned(opened.file, how, opened.size, buffer_->span(), {}, &sink);
}

SpanCount FileCounter::count_open(const platform::opened_file& opened, bool seekable) {
    FileFacts facts = facts_of(opened);
    facts.seekable = seekable;
    return count_by(opened, facts);
}

FileCount FileCounter::count_file(const platform::path_char* path) {
    platform::opened_file opened;
    int error = 0;
    switch (platform::open_regular_file(path, opened, error)) {
        case platform::open_status::not_a_file:
            return {};
        case platform::open_status::failed:
            return FileCount::failure(error);
        case platform::open_status::opened:
            break;
    }
    return count_opened(opened, platform::owned_file(opened.file));
}

FileCount FileCounter::count_opened(const platform::opened_file& opened, platform::owned_file) {
    return FileCount::of_whole(count_by(opened, facts_of(opened)));
}

}  // namespace count
