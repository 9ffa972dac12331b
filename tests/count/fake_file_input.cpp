// A file-input layer (no mapping) serving files from memory by their names (fake_file_input.h):
// "huge*", "fails-after-N", "invalid-after-N", "no-descriptors*", "lines-N", "unseekable-N",
// "uncached-N", "head-cached-N", "refused-N", "reader-lacks-N", "sparse-N", "zeros-N", "holey-N",
// "stuck-unseekable-N", "resident-N", "speckled-N", "half-told-N", "slow-lines-N", "slow*" and
// "stuck*". Anything else does not
// open. Built with FAKE_FILES_MAP, the layer maps (it counts each call to map a window, and maps
// none unless told to: maps_lines). Several files may be open at once, read by several threads, all
// of them in one descriptor table.
#include "tests/count/fake_file_input.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "platform/descriptor_tables.h"
#include "platform/file_input.h"
#include "platform/mapped_count.h"
#include "platform/memory.h"
#include "platform/page_cache.h"

namespace fake_files {

// Adds n permits to those left over, and pass() spends one for each read it lets through. With
// three reads waiting, allow(2) frees two and leaves the third in the gate.
void Gate::allow(int n) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        allowed_ += n;
    }
    changed_.notify_all();
}

void Gate::open() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
    }
    changed_.notify_all();
}

// Forgets unspent permits along with the open state, so that a later read waits again. The high
// mark restarts from the reads still waiting rather than from zero, since those have counted
// themselves already and will not do so again.
void Gate::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    allowed_ = 0;
    most_ = waiting_;
}

// Shares changed_ with the reads, which notify it as they arrive in pass(). Returns false if fewer
// than n are waiting after 20 seconds, so a test fails instead of hanging.
bool Gate::wait_for_waiting(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return waiting_ >= n; });
}

int Gate::most_waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_;
}

// A read counts itself as waiting even when the gate is open, so most_waiting() also sees reads
// that go straight through.
void Gate::pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    most_ = std::max(most_, ++waiting_);
    // Wakes a thread in wait_for_waiting(), which watches the count just raised. All must be
    // notified: a single wake-up could go to another waiting read and be lost.
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_ || allowed_ > 0; });
    // An open gate spends no permits. The test and the decrement happen under the lock the wait
    // returned with, so two reads cannot take the same permit.
    if (!open_) --allowed_;
    --waiting_;
}

Gate& slow_reads() {
    static Gate gate;
    return gate;
}

Gate& stuck_reads() {
    static Gate gate;
    return gate;
}

}  // namespace fake_files

namespace fake_files {

std::mutex drops_mutex;
// Guarded by drops_mutex; drop_cached() appends to it and take_drops() empties it.
std::vector<Drop> drops;

std::vector<Drop> take_drops() {
    std::lock_guard<std::mutex> lock(drops_mutex);
    std::vector<Drop> taken;
    // The swap leaves the shared list empty, so each drop is handed out once and the next call
    // starts from there.
    taken.swap(drops);
    return taken;
}

}  // namespace fake_files

namespace platform {

namespace {

// The state of one open id. Functions copy it out under files_mutex and work on the copy, so
// anything that must last, such as the position, has to be written back to the map under the lock.
struct FakeFile {
    std::int64_t size = 0;      // at the open
    std::int64_t readable = 0;  // bytes that read before the fault or the end
    bool fails = false;         // reads at `readable` fail
    bool seekable = true;
    // Not owned: it points to one of the two static gates, which files of the same kind and their
    // readers share.
    fake_files::Gate* gate = nullptr;  // reads wait here first
    bool uncached = false;             // a read only if cached says not cached, once
    bool cannot_tell = false;          // a read only if cached is refused
    bool half_told = false;     // what is cached of a range within its second half cannot be told
    bool reader_lacks = false;  // no reader of its own opens, for want of descriptors
    int fault = fake_files::read_fault;
    std::int64_t cached = -1;  // bytes a read only if cached finds; -1: as `uncached` says
    bool sparse = false;       // the bytes of "sparse-N"
    bool holes = false;        // its holes reported
    std::int64_t step = fake_files::sparse_step;  // of its data parts
    std::int64_t allocated = -1;
    fake_files::Resident resident = fake_files::Resident::none;  // what the page cache holds
    std::int64_t position = 0;
};

// Byte `at` of a sparse file of `size` bytes, a data part at each `step` bytes.
char sparse_byte(std::int64_t at, std::int64_t size, std::int64_t step) {
    // The last part of the file is data too, wherever the steps fall. With parts of 4 bytes, a
    // step of 10 and a size of 25, bytes 0 to 3, 10 to 13 and 20 to 24 are newlines and the rest
    // are zeros.
    return at % step < fake_files::sparse_part || at >= size - fake_files::sparse_part ? '\n'
                                                                                       : '\0';
}

// Guards open_files, next_id and mapped_windows. It is not recursive, so it must be released
// before calling serve(), add() or close_file(), which take it themselves.
std::mutex files_mutex;
std::map<file_id, FakeFile> open_files;
file_id next_id = 1000;

bool starts_with(std::basic_string_view<path_char> name, std::string_view prefix) {
    return name.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), name.begin());
}

// Reads the leading digits and ignores what follows them, so "lines-12.txt" with a prefix of 6
// gives 12. A name with no digits there makes stoll throw.
std::int64_t number_after(std::basic_string_view<path_char> name, std::size_t prefix) {
    std::string digits(name.begin() + static_cast<std::ptrdiff_t>(prefix), name.end());
    return std::stoll(digits);
}

file_id add(const FakeFile& file) {
    std::lock_guard<std::mutex> lock(files_mutex);
    open_files[next_id] = file;
    // Ids go up and are not given out again, so a closed file's id stays unknown and open_files.at
    // throws on it instead of reaching another file.
    return next_id++;
}

// Serves up to `size` bytes of `file` from `offset`, moving its position when `in_sequence`.
std::ptrdiff_t serve(file_id file, char* buffer, std::size_t size, std::int64_t offset,
                     bool in_sequence) {
    FakeFile f;
    {
        std::lock_guard<std::mutex> lock(files_mutex);
        f = open_files.at(file);
        // A read in sequence ignores the offset passed in. The position is taken here and moved
        // after the bytes are served, so reads in sequence through one id must not overlap; a
        // second thread needs an id from open_reader().
        if (in_sequence) offset = f.position;
    }
    // Waits without files_mutex, or one held read would stop all other files from being opened,
    // read or closed. The file must stay open meanwhile, as a read in sequence looks it up again
    // below.
    if (f.gate != nullptr) f.gate->pass();
    // Refused after the gate, so a "stuck-unseekable-N" read at an offset first waits and then
    // fails. Refused reads are not counted in reads.
    if (!in_sequence && !f.seekable) return -fake_files::cannot_seek;
    ++fake_files::reads;
    // Raises the high mark without a lock: a failed exchange reloads most, and the loop ends once
    // the stored value is at least size. It records what was asked for, not what was served.
    for (std::size_t most = fake_files::largest_read.load();
         size > most && !fake_files::largest_read.compare_exchange_weak(most, size);) {
    }
    // The failure comes at the first read starting at or past the readable bytes. For
    // "fails-after-10", a read of 16 from 0 gives 10 bytes, and the next, from 10, gives the
    // negated fault.
    if (f.fails && offset >= f.readable) return -f.fault;
    // Past the end this is 0 rather than negative, so the read gives 0 bytes, which means end of
    // file.
    const std::int64_t left = std::max<std::int64_t>(0, f.readable - offset);
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, size));
    if (f.sparse) {
        for (std::size_t i = 0; i < n; ++i) {
            buffer[i] = sparse_byte(offset + static_cast<std::int64_t>(i), f.size, f.step);
        }
    } else {
        std::memset(buffer, '\n', n);
    }
    fake_files::served_bytes += static_cast<std::int64_t>(n);
    if (!in_sequence) {
        // Bytes read at offsets and not yet dropped, over all files together: after 12 MiB read
        // and 8 MiB dropped it is 4 MiB. The largest value seen is kept in most_undropped.
        const std::int64_t undropped =
            (fake_files::read_at_offsets += static_cast<std::int64_t>(n)) - fake_files::dropped;
        auto& most = fake_files::most_undropped;
        for (auto seen = most.load();
             undropped > seen && !most.compare_exchange_weak(seen, undropped);) {
        }
    }
    if (in_sequence) {
        std::lock_guard<std::mutex> lock(files_mutex);
        open_files.at(file).position = offset + static_cast<std::int64_t>(n);
    }
    return static_cast<std::ptrdiff_t>(n);
}

}  // namespace

const bool opens_by_search_path = true;
const bool ctrl_z_ends_text = false;

#ifdef FAKE_FILES_MAP
const bool maps_files = true;
#else
const bool maps_files = false;
#endif

mapped count_mapped(file_id file, std::int64_t offset, std::size_t size, count_kernel,
                    std::size_t& newlines, long& faults, ReadInSteps steps) {
    ++fake_files::mapped_calls;
    // The call and its size are recorded before any refusal below, so they also show windows that
    // were asked for and not mapped.
    auto& largest = fake_files::largest_mapped;
    for (auto seen = largest.load();
         static_cast<std::int64_t>(size) > seen && !largest.compare_exchange_weak(seen, size);) {
    }
    if (!fake_files::maps_lines) return mapped::unavailable;
    FakeFile f;
    {
        std::lock_guard<std::mutex> lock(files_mutex);
        f = open_files.at(file);
    }
    // The count below takes every byte for a newline, which does not hold for sparse files, and a
    // mapping here has no way to report a read fault.
    if (f.sparse || f.fails) return mapped::unavailable;
    for (std::size_t at = 0; at < size; at += populate_step) {
        // A value set in memory_once_mapped takes effect at one step and is then used up, which
        // lets a test change the memory figure in the middle of a window. The mark for nothing set
        // is -2, because -1 is a value memory itself can hold.
        const std::int64_t then = fake_files::memory_once_mapped.exchange(-2);
        if (then != -2) fake_files::memory = then;
        // go_on is told how far the window will reach with this step. For a window of two and a
        // half steps it is called with one step, two steps and then the full size. Giving up
        // leaves newlines unset and the window unrecorded.
        if (steps.go_on != nullptr &&
            !steps.go_on(steps.context, std::min(size, at + populate_step))) {
            return mapped::given_up;
        }
    }
    {
        std::lock_guard<std::mutex> lock(files_mutex);
        fake_files::mapped_windows.push_back(static_cast<std::int64_t>(size));
    }
    // Each readable byte is one newline, so the count is the overlap of window and file: with 100
    // readable bytes, a window of 16 at 90 counts 10, and one past the end counts 0.
    newlines = static_cast<std::size_t>(
        std::clamp<std::int64_t>(f.readable - offset, 0, static_cast<std::int64_t>(size)));
    faults = 0;
    return mapped::counted;
}

std::int64_t memory_to_fill() {
    return fake_files::memory.load();
}

bool is_regular_file(file_id file, std::int64_t& size) {
    std::lock_guard<std::mutex> lock(files_mutex);
    size = open_files.at(file).size;
    return true;
}

bool native_from_wide(std::wstring_view wide, native_path& out) {
    out.clear();
    // Casts unit by unit with no change of encoding, which is enough for the plain ASCII names
    // served here.
    for (wchar_t unit : wide) out.push_back(static_cast<path_char>(unit));
    return true;
}

bool native_from_narrow(std::string_view narrow, native_path& out) {
    out.assign(narrow.begin(), narrow.end());
    return true;
}

bool is_resource_error(int code) {
    return code == fake_files::no_descriptors;
}

open_status open_regular_file(const path_char* path, opened_file& opened, int& error) {
    std::basic_string_view<path_char> p(path);
    // With no separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
    // taken as the name.
    std::size_t slash = p.find_last_of(native_path{'/', '\\'});
    std::basic_string_view<path_char> name = p.substr(slash + 1);
    FakeFile f;
    if (starts_with(name, "no-descriptors")) {
        error = fake_files::no_descriptors;
        return open_status::failed;
    }
    if (starts_with(name, "huge")) {
        f.size = f.readable = fake_files::huge_size;
    } else if (starts_with(name, "fails-after-")) {
        f.readable = number_after(name, 12);
        f.fails = true;
        f.size = 2 * f.readable + 1;  // the size at the open promises more than can be read
    } else if (starts_with(name, "invalid-after-")) {
        f.readable = number_after(name, 14);
        f.fails = true;
        f.fault = fake_files::invalid_read;
        f.size = 2 * f.readable + 1;
    } else if (starts_with(name, "head-cached-")) {
        f.size = f.readable = number_after(name, 12);
        f.cached = fake_files::head_cached;
    } else if (starts_with(name, "holey-")) {
        f.size = f.readable = number_after(name, 6);
        f.sparse = f.holes = true;
        // One step as long as the file leaves data at its head and tail alone, hence the two parts
        // allocated. The step is a divisor, so an empty file gets 1.
        f.step = std::max<std::int64_t>(f.size, 1);
        f.allocated = 2 * fake_files::sparse_part;
    } else if (starts_with(name, "sparse-") || starts_with(name, "zeros-")) {
        f.holes = starts_with(name, "sparse-");
        // Both kinds have the same bytes; "zeros-N" differs in reporting no holes, so its zeros
        // have to be read.
        f.size = f.readable = number_after(name, f.holes ? 7 : 6);
        f.sparse = true;
        // The file system holds the data parts of "sparse-N", and all of "zeros-N".
        f.allocated =
            f.holes ? (f.size / fake_files::sparse_step + 2) * fake_files::sparse_part : f.size;
    } else if (starts_with(name, "slow-lines-")) {
        // Must be tested before the plain "slow" below, which would match this name too and ignore
        // its number. The same goes for "stuck-unseekable-" and "stuck".
        f.size = f.readable = number_after(name, 11);
        f.gate = &fake_files::slow_reads();
    } else if (starts_with(name, "lines-")) {
        f.size = f.readable = number_after(name, 6);
    } else if (starts_with(name, "stuck-unseekable-")) {
        f.size = f.readable = number_after(name, 17);
        f.seekable = false;
        f.gate = &fake_files::stuck_reads();
    } else if (starts_with(name, "unseekable-")) {
        f.size = f.readable = number_after(name, 11);
        f.seekable = false;
    } else if (starts_with(name, "uncached-")) {
        f.size = f.readable = number_after(name, 9);
        f.uncached = true;
    } else if (starts_with(name, "reader-lacks-")) {
        f.size = f.readable = number_after(name, 13);
        f.reader_lacks = true;
    } else if (starts_with(name, "resident-")) {
        f.size = f.readable = number_after(name, 9);
        f.resident = fake_files::Resident::runs;
    } else if (starts_with(name, "speckled-")) {
        f.size = f.readable = number_after(name, 9);
        f.resident = fake_files::Resident::speckled;
    } else if (starts_with(name, "half-told-")) {
        f.size = f.readable = number_after(name, 10);
        f.resident = fake_files::Resident::runs;
        f.half_told = true;
    } else if (starts_with(name, "refused-")) {
        f.size = f.readable = number_after(name, 8);
        f.cannot_tell = true;
    } else if (starts_with(name, "slow") || starts_with(name, "stuck")) {
        f.size = f.readable = fake_files::slow_size;
        f.gate = starts_with(name, "slow") ? &fake_files::slow_reads() : &fake_files::stuck_reads();
    } else {
        return open_status::not_a_file;
    }
    opened.file = add(f);
    opened.size = f.size;
    opened.allocated = f.allocated;
    opened.local_file_system = fake_files::local_file_system.load();
    return open_status::opened;
}

std::ptrdiff_t read_file(file_id file, char* buffer, std::size_t size) {
    return serve(file, buffer, size, 0, true);
}

std::ptrdiff_t read_file_if_cached(file_id file, char* buffer, std::size_t size) {
    {
        std::lock_guard<std::mutex> lock(files_mutex);
        FakeFile& f = open_files.at(file);
        if (f.cannot_tell) return cannot_tell;
        if (f.cached >= 0) {
            // Nothing past the cached head is served here, however often it is asked for;
            // read_file() has to move on from there. A read that crosses the boundary is cut
            // short: with 100 bytes cached and the position at 90, a read of 64 gives 10.
            if (f.position >= f.cached) {
                ++fake_files::not_cached_reads;
                return not_cached;
            }
            size = std::min<std::size_t>(size, static_cast<std::size_t>(f.cached - f.position));
        }
        if (f.uncached) {
            // Cleared in the map itself, not in a copy, so the next attempt through this id is
            // served.
            f.uncached = false;  // its read-in has begun
            ++fake_files::not_cached_reads;
            return not_cached;
        }
    }
    return serve(file, buffer, size, 0, true);
}

std::ptrdiff_t read_file_at(file_id file, char* buffer, std::size_t size, std::int64_t offset) {
    return serve(file, buffer, size, offset, false);
}

bool can_seek(file_id file) {
    std::lock_guard<std::mutex> lock(files_mutex);
    return open_files.at(file).seekable;
}

void advise_sequential(file_id) {
    ++fake_files::advised;
}

void advise_no_read_ahead(file_id) {
    ++fake_files::unadvised;
}

std::int64_t data_from(file_id file, std::int64_t offset, std::int64_t end) {
    FakeFile f;
    {
        std::lock_guard<std::mutex> lock(files_mutex);
        f = open_files.at(file);
    }
    ++fake_files::hole_queries;
    if (!f.holes || offset >= f.size) return offset;
    const std::int64_t step = f.step;
    const std::int64_t tail = f.size - fake_files::sparse_part;
    if (sparse_byte(offset, f.size, step) != '\0') return offset;
    // In a hole, the next data is at the next step or the tail, whichever is nearer, but not past
    // end. With parts of 10, a step of 100 and a size of 250, offset 30 gives 100, offset 215
    // gives 240, and offset 30 with an end of 50 gives 50.
    return std::min({(offset / step + 1) * step, tail, end});
}

std::int64_t cached_bytes(file_id file, std::int64_t begin, std::int64_t end) {
    FakeFile f;
    {
        std::lock_guard<std::mutex> lock(files_mutex);
        f = open_files.at(file);
    }
    if (f.cannot_tell || (f.half_told && begin >= f.size / 2)) return -1;
    // Whole pages, as the system counts them.
    std::int64_t cached = 0;
    // Pages of another reader appear once enough bytes have been served, which lets a test have
    // them cached partway through a count. An empty range, the default, turns this off.
    const bool others = fake_files::others_cache_to > fake_files::others_cache_from &&
                        fake_files::served_bytes >= fake_files::others_cache_once_served;
    // Starts at the page holding begin and counts each page touched in full, so the result can
    // exceed end - begin.
    for (std::int64_t page = begin / least_page * least_page; page < end; page += least_page) {
        const bool theirs =
            others && page >= fake_files::others_cache_from && page < fake_files::others_cache_to;
        cached += fake_files::is_resident(f.resident, page) || theirs ? least_page : 0;
        // With no resident pages and no other reader the answer is 0 whatever the range, so a huge
        // file is not walked page by page.
        if (f.resident == fake_files::Resident::none && !others) break;
    }
    return cached;
}

void drop_cached(file_id file, std::int64_t begin, std::int64_t end) {
    std::int64_t size = 0;
    {
        std::lock_guard<std::mutex> lock(files_mutex);
        size = open_files.at(file).size;
    }
    // Cut to the file's size, so a drop to the end adds just real bytes to the total: of 100
    // bytes, dropping 60 to 200 records 60 to 100. What cached_bytes() reports does not change.
    end = std::min(end, size);
    if (begin >= end) return;
    {
        std::lock_guard<std::mutex> lock(fake_files::drops_mutex);
        fake_files::drops.push_back({begin, end});
    }
    fake_files::dropped += end - begin;
}

// A reader of its own, as on Windows, so that the fake's reads in sequence keep apart.
open_status open_reader(file_id first, file_id& reader, int& error) {
    FakeFile copy;
    {
        std::lock_guard<std::mutex> lock(files_mutex);
        copy = open_files.at(first);
    }
    if (copy.reader_lacks) {
        error = fake_files::no_descriptors;
        return open_status::failed;
    }
    // The reader starts at the beginning whatever the first id's position, and has its own entry
    // from here on. It counts in open_now() until it is closed.
    copy.position = 0;
    reader = add(copy);
    return open_status::opened;
}

void close_reader(file_id, file_id reader) {
    close_file(reader);
}

void close_file(file_id file) {
    // Erasing an id that is not open does nothing.
    std::lock_guard<std::mutex> lock(files_mutex);
    open_files.erase(file);
}

}  // namespace platform

namespace fake_files {

std::atomic<std::int64_t> read_at_offsets{0};
std::atomic<std::int64_t> dropped{0};
std::atomic<std::int64_t> most_undropped{0};
std::atomic<int> not_cached_reads{0};
std::atomic<std::int64_t> served_bytes{0};
std::atomic<int> hole_queries{0};
std::atomic<int> mapped_calls{0};
std::atomic<int> reads{0};
std::atomic<int> advised{0};
std::atomic<int> unadvised{0};
std::atomic<std::int64_t> others_cache_from{0};
std::atomic<std::int64_t> others_cache_to{0};
std::atomic<std::int64_t> others_cache_once_served{0};
std::atomic<std::int64_t> largest_mapped{0};
std::atomic<std::int64_t> memory{-1};
std::atomic<bool> maps_lines{false};
std::atomic<std::int64_t> memory_once_mapped{-2};
// Not atomic, unlike its neighbours: count_mapped() appends to it under platform::files_mutex, so
// it should be looked at when no count is running.
std::vector<std::int64_t> mapped_windows;
std::atomic<bool> local_file_system{false};
std::atomic<std::size_t> largest_read{0};

std::size_t open_now() {
    std::lock_guard<std::mutex> lock(platform::files_mutex);
    return platform::open_files.size();
}

}  // namespace fake_files
