// How a file is read: every choice made once, from what its open told, for whoever reads it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_input.h"

namespace count {

// What decides how a file is read, learnt once at its open (facts_of).
struct FileFacts {
    std::int64_t size = 0;
    std::int64_t allocated = -1;  // bytes the file system holds for it; -1: not told
    bool seekable = false;
    bool local = false;        // on a file system of this machine (opened_file::local_file_system)
    std::int64_t memory = -1;  // bytes the process may fill; -1: no limit known
    bool maps = false;         // the platform counts through mappings
    bool ctrl_z_ends_text = false;
    bool operator==(const FileFacts&) const = default;
};

// Who reads it.
enum class Reader {
    in_turn,  // the caller, the whole file, with no pool to share it with
    worker,   // a worker, the whole file, which may set it aside while its data is read in
    helping,  // the caller while it waits, or a worker with no room to set a file aside
    window,   // one thread's window of a shared file
};

// How count_span reads: at offsets (several threads may read one file so at once), or from the
// read position, the only way for a file that cannot seek; and in sequence if the first bytes are
// in memory already, so that a file whose data must come from the disk can wait while others are
// counted (its read-in has begun meanwhile). Only the first read asks what is cached: once it has
// found bytes, the rest is read as it comes, so the span is counted whole.
enum class Reading { at_offsets, in_sequence, in_sequence_if_cached };

enum class Advice { none, sequential, no_read_ahead };

// The choices of reading for one file and one reader.
struct ReadPlan {
    bool share = false;                  // counted in windows side by side by the workers
    std::int64_t mapping = 0;            // > 0: counted through mappings this big
    std::size_t read_size = 128 * 1024;  // the most bytes one read asks for
    Reading how = Reading::in_sequence;  // (a mapped plan reads at offsets where it reads)
    bool skip_holes = false;             // ask the file system where its data is
    bool spare_cache = false;            // drop behind what the count brought into the cache
    Advice advice = Advice::none;        // told to the system before the first read
    bool operator==(const ReadPlan&) const = default;
};

// The plan for `facts` read by `reader`. The rows, for a file of at least small_file bytes
// unless said (the figures beside them in count/read_policy.h):
//   small (under small_file)  in sequence, whole; worker: first read only if cached. Reads of
//                             local_read where local and at most local_read_most bytes, else the
//                             whole buffer. Advised sequential where it is more than one read.
//   big, dense, seekable      worker, helping: shared (window readers: at offsets, no holes
//                             asked). In turn: mapped where the platform maps, the file is local
//                             and the memory has room for a mapping; else read in sequence.
//   sparse (allocated < size) holes skipped where local (the answers of other file systems are
//                             not trusted: a FUSE server may call data a hole), read at offsets,
//                             never mapped; shared only where the file system holds
//                             SharingPolicy::split_size of it.
//   cannot seek               in sequence, never shared, mapped or skipped.
//   little memory             nothing mapped; no longer read-ahead (advice none, or for a
//                             shared file no read-ahead at all).
//   larger than memory        the cache spared, on every path.
// In turn and by a worker differ only where said: the in-turn caller has no pool to share with,
// and only a worker has other files to count while one's data comes in.
ReadPlan plan(const FileFacts& facts, Reader reader);

// The facts of `opened`, just opened; whether it seeks and the memory are asked only of a file of
// at least small_file bytes, as no smaller file's plan depends on them.
FileFacts facts_of(const platform::opened_file& opened);

}  // namespace count
