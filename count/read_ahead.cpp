// Counting the files of a listing in its order while the system opens and reads the next ones.
#include "count/read_ahead.h"

#include <cerrno>
#include <utility>

namespace count {

namespace {

// Queued operations are started in batches of this many, or when the count has to wait.
constexpr unsigned batch = 16;

}  // namespace

ReadAhead::ReadAhead(FileCounter& files) : files_(files) {}

ReadAhead::~ReadAhead() {
    finish();
}

void ReadAhead::set_up() {
    set_up_ = true;
    async_ = platform::open_async_files(depth);
    if (async_) {
        slots_.resize(depth);
        buffers_.reset(new Page[depth * (first_read / sizeof(Page))]);
    }
}

bool ReadAhead::asynchronous() {
    if (!set_up_) set_up();
    return async_ != nullptr;
}

void ReadAhead::start(PathSource source) {
    if (!set_up_) set_up();
    source_ = std::move(source);
    source_ended_ = false;
    stopping_ = false;
    short_of_files_ = false;
}

void ReadAhead::fill() {
    while (!source_ended_ && filled_ < depth && queued_bytes_ < path_bytes) {
        Slot& slot = slots_[(head_ + filled_) % depth];
        bool wanted = false;
        if (!source_(slot.path, slot.open_path, wanted)) {
            source_ended_ = true;
            break;
        }
        ++filled_;
        queued_bytes_ += slot.path.size() + slot.open_path.size() * sizeof(platform::path_char);
        slot.file = -1;
        slot.bytes = 0;
        slot.error = 0;
        if (!wanted) {
            slot.state = State::excluded;
            continue;
        }
        if (short_of_files_) {
            slot.state = State::in_turn;
            continue;
        }
        slot.state = State::opening;
        async_->open(slot.open_path.c_str(), (head_ + filled_ - 1) % depth);
        ++unsubmitted_;
    }
    if (unsubmitted_ >= batch) {
        async_->submit();
        unsubmitted_ = 0;
    }
}

void ReadAhead::handle(const platform::completion& done) {
    Slot& slot = slots_[done.tag];
    if (slot.state == State::opening) {
        if (done.result < 0) {
            auto error = static_cast<int>(-done.result);
            // EAGAIN: the system would not open it without waiting (a file under a lease). Out of
            // descriptors or memory: the files opened ahead may be what holds them, so no more
            // are opened ahead in this listing. Either way it is opened again in its turn.
            bool short_of_files = platform::is_resource_error(error);
            if (short_of_files) short_of_files_ = true;
            slot.state = error == EAGAIN || short_of_files ? State::in_turn : State::not_file;
            return;
        }
        slot.file = static_cast<platform::file_id>(done.result);
        if (stopping_) {
            async_->close(slot.file);
            ++unsubmitted_;
            slot.file = -1;
            slot.state = State::not_file;
            return;
        }
        // FIFOs, sockets, devices and directories open without waiting and are never read.
        if (!platform::is_regular_file(slot.file, slot.size)) {
            async_->close(slot.file);
            ++unsubmitted_;
            slot.file = -1;
            slot.state = State::not_file;
            return;
        }
        slot.state = State::reading;
        async_->read(slot.file, buffer_of(done.tag), first_read, 0, done.tag);
        ++unsubmitted_;
        return;
    }
    // A read: the file was opened non-blocking, so one that must wait for the disk is refused
    // at first and asked again in blocking mode.
    if (done.result == -EAGAIN && !stopping_ && platform::make_blocking(slot.file)) {
        async_->read(slot.file, buffer_of(done.tag), first_read, 0, done.tag);
        ++unsubmitted_;
        return;
    }
    slot.state = State::read;
    slot.error = done.result < 0 ? static_cast<int>(-done.result) : 0;
    slot.bytes = done.result < 0 ? 0 : done.result;
}

void ReadAhead::settle_head() {
    Slot& slot = slots_[head_];
    while (slot.state == State::opening || slot.state == State::reading) {
        platform::completion done{};
        unsubmitted_ = 0;
        if (!async_->next(done, true)) {
            // The queue failed: what it still holds is counted in its turn instead.
            for (Slot& s : slots_) {
                if (s.state == State::opening) s.state = State::in_turn;
                if (s.state == State::reading) s.state = State::opened;
            }
            return;
        }
        handle(done);
    }
    // Take whatever else has completed meanwhile, without waiting, so the disk stays busy.
    platform::completion done{};
    while (async_->pending() > 0 && async_->next(done, false)) handle(done);
}

FileCount ReadAhead::take(Slot& slot) {
    std::int64_t newlines = 0;
    bool more = true;
    switch (slot.state) {
        case State::excluded:
        case State::not_file:
        case State::opening:
        case State::reading:
            return {};
        case State::in_turn:
            // The closes queued so far first: their descriptors may be what the open needs.
            async_->submit();
            unsubmitted_ = 0;
            return files_.count_file(slot.open_path.c_str());
        case State::opened:
            slot.bytes = 0;
            break;
        case State::read: {
            if (slot.error != 0) break;
            bool ended = false;
            newlines = FileCounter::count_block(buffer_of(head_),
                                                static_cast<std::size_t>(slot.bytes), ended);
            // A full buffer, or less than the size (a file under /proc, one that shrank): read on.
            more = !ended && slot.bytes > 0 &&
                   (slot.bytes == static_cast<std::int64_t>(first_read) || slot.bytes != slot.size);
            break;
        }
    }
    int error = slot.error;
    if (error == 0 && more) newlines += files_.count_rest(slot.file, slot.size, slot.bytes, error);
    async_->close(slot.file);
    ++unsubmitted_;
    slot.file = -1;
    return error != 0 ? FileCount::failure(error) : FileCount::of(newlines + 1);
}

bool ReadAhead::next(std::string& path, FileCount& count) {
    if (!set_up_) set_up();
    if (!async_) {
        bool wanted = false;
        if (source_ended_ || !source_(path, open_path_, wanted)) {
            source_ended_ = true;
            return false;
        }
        count = FileCount{};
        if (wanted) {
            ProgressScope watched(files_.progress(), path);
            count = files_.count_file(open_path_.c_str());
        }
        return true;
    }
    fill();
    if (filled_ == 0) return false;
    settle_head();
    Slot& slot = slots_[head_];
    {
        ProgressScope watched(files_.progress(), slot.path);
        count = take(slot);
    }
    path.swap(slot.path);
    queued_bytes_ -= path.size() + slot.open_path.size() * sizeof(platform::path_char);
    head_ = (head_ + 1) % depth;
    --filled_;
    fill();
    return true;
}

void ReadAhead::finish() {
    source_ended_ = true;
    source_ = nullptr;
    if (!async_) return;
    stopping_ = true;
    platform::completion done{};
    while (async_->pending() > 0) {
        if (!async_->next(done, true)) break;
        handle(done);
    }
    for (; filled_ > 0; --filled_) {
        Slot& slot = slots_[head_];
        if (slot.file >= 0) async_->close(slot.file);
        slot.file = -1;
        queued_bytes_ -= slot.path.size() + slot.open_path.size() * sizeof(platform::path_char);
        head_ = (head_ + 1) % depth;
    }
    async_->submit();
    unsubmitted_ = 0;
}

}  // namespace count
