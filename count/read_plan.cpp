// How a file is read: the one place where every choice of reading is made.
#include "count/read_plan.h"

#include "count/map_or_read.h"
#include "count/read_policy.h"
#include "count/span_count.h"
#include "platform/mapped_count.h"
#include "platform/memory.h"

namespace count {

ReadPlan plan(const FileFacts& facts, Reader reader) {
    ReadPlan p;
    const bool small = facts.size < small_file;
    const bool room = room_to_read_ahead(facts.memory);
    p.read_size = facts.local && facts.size <= local_read_most ? local_read : read_buffer;
    p.spare_cache = facts.memory >= 0 && facts.size > facts.memory;
    // Only the answers of a local file system are trusted, and only a file the file system holds
    // less of than its size is asked at all: a dense file costs no query.
    const bool sparse = facts.allocated >= 0 && facts.allocated < facts.size;
    if (reader == Reader::window) {
        p.read_size = read_buffer;
        p.how = Reading::at_offsets;
        p.skip_holes = sparse && facts.local && !small;
        p.advice = room ? Advice::none : Advice::no_read_ahead;
        return p;
    }
    if (small || !facts.seekable) {
        p.how = reader == Reader::worker ? Reading::in_sequence_if_cached : Reading::in_sequence;
        if (facts.size > static_cast<std::int64_t>(p.read_size) && (small || room)) {
            p.advice = Advice::sequential;
        }
        return p;
    }
    p.skip_holes = sparse && facts.local;
    p.share =
        reader != Reader::in_turn && SharingPolicy::worth_sharing(facts.size, facts.allocated);
    if (p.share) {
        p.advice = room ? Advice::none : Advice::no_read_ahead;
        return p;
    }
    if (facts.maps && !facts.ctrl_z_ends_text && facts.local && !sparse) {
        p.mapping = mapping_for_memory(facts.memory, mapping_most);
    }
    if (p.mapping > 0) {
        // Unadvised: a mapping's read-in reads around each fault as far as the device's read-ahead
        // goes, and twice that advised in sequence (16 MiB here), which a group whose limit was
        // lowered to 16 MiB while a mapping was read in could not hold (killed 3 runs of 8,
        // unadvised none of 10; a cold 1 GiB file took the same time either way here).
        p.how = Reading::at_offsets;  // where a part is read instead
        p.advice = Advice::none;
    } else {
        p.how = p.skip_holes ? Reading::at_offsets : Reading::in_sequence;
        p.advice = room                                    ? Advice::sequential
                   : room_for_any_read_ahead(facts.memory) ? Advice::none
                                                           : Advice::no_read_ahead;
    }
    return p;
}

FileFacts facts_of(const platform::opened_file& opened) {
    FileFacts facts;
    facts.size = opened.size;
    facts.allocated = opened.allocated;
    facts.local = opened.local_file_system;
    facts.maps = platform::maps_files;
    facts.ctrl_z_ends_text = platform::ctrl_z_ends_text;
    if (opened.size >= small_file) {
        facts.seekable = platform::can_seek(opened.file);
        facts.memory = platform::memory_to_fill();
    }
    return facts;
}

}  // namespace count
