// A file queue that answers as io_uring does on kernels that do not retry inside it.
//
// A read of a file still non-blocking is refused with -EAGAIN, and the first read of each file
// that goes through gives half of what the file holds from there.
//
// The operations are real (open, pread, close on the files named), carried out at the next
// submit or wait, their completions taken in the order queued. A file that is asked again and
// again while still non-blocking gets -EIO after a few refusals, so a reader that never makes it
// blocking ends with a wrong count instead of spinning.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>

#include "platform/async_files.h"

namespace platform {

namespace {

constexpr int refusals_before_error = 8;

class FakeQueue final : public AsyncFiles {
  public:
    void open(const path_char* path, std::uint64_t tag) override {
        queued_.push_back({Op::open, -1, path, nullptr, 0, 0, tag});
    }

    void read(file_id file, char* buffer, std::size_t size, std::int64_t offset,
              std::uint64_t tag) override {
        queued_.push_back({Op::read, file, nullptr, buffer, size, offset, tag});
    }

    void close(file_id file) override {
        queued_.push_back({Op::close, file, nullptr, nullptr, 0, 0, 0});
    }

    void submit() override {
        for (const Queued& op : queued_) carry_out(op);
        queued_.clear();
    }

    bool next(completion& done, bool block) override {
        if (block) submit();
        if (completed_.empty()) return false;
        done = completed_.front();
        completed_.pop_front();
        return true;
    }

    unsigned pending() const override {
        auto operations = std::count_if(queued_.begin(), queued_.end(),
                                        [](const Queued& op) { return op.op != Op::close; });
        return static_cast<unsigned>(operations) + static_cast<unsigned>(completed_.size());
    }

  private:
    enum class Op { open, read, close };
    struct Queued {
        Op op;
        file_id file;
        const path_char* path;
        char* buffer;
        std::size_t size;
        std::int64_t offset;
        std::uint64_t tag;
    };
    struct FileState {
        int refusals = 0;
        bool read_once = false;
    };

    void carry_out(const Queued& op) {
        switch (op.op) {
            case Op::open: {
                int fd = ::open(op.path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
                if (fd >= 0) files_[fd] = {};
                completed_.push_back({op.tag, fd >= 0 ? fd : -errno});
                return;
            }
            case Op::read:
                completed_.push_back({op.tag, read_now(op)});
                return;
            case Op::close:
                files_.erase(op.file);
                ::close(static_cast<int>(op.file));
                return;
        }
    }

    std::int64_t read_now(const Queued& op) {
        int fd = static_cast<int>(op.file);
        FileState& state = files_[op.file];
        int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0) return -errno;
        if ((flags & O_NONBLOCK) != 0) {
            return ++state.refusals > refusals_before_error ? -EIO : -EAGAIN;
        }
        std::size_t want = op.size;
        struct ::stat st {};
        if (!state.read_once && ::fstat(fd, &st) == 0 && st.st_size - op.offset >= 2) {
            // Half of what is left, so the file is never all there after the first read.
            auto left = static_cast<std::size_t>(st.st_size - op.offset);
            want = std::min(want, left / 2);
        }
        state.read_once = true;
        ssize_t got = ::pread(fd, op.buffer, want, static_cast<off_t>(op.offset));
        return got < 0 ? -errno : got;
    }

    std::deque<Queued> queued_;
    std::deque<completion> completed_;
    std::map<file_id, FileState> files_;
};

}  // namespace

std::unique_ptr<AsyncFiles> open_async_files(unsigned) {
    return std::make_unique<FakeQueue>();
}

bool make_blocking(file_id file) {
    int fd = static_cast<int>(file);
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace platform
