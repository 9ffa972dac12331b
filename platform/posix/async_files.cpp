// The asynchronous file queue on Linux: io_uring (openat, read, close), many operations a submit.
#include "platform/async_files.h"

#include <fcntl.h>
#include <liburing.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

namespace platform {

namespace {

// The tag of a close, whose completion nobody takes.
constexpr std::uint64_t close_tag = ~std::uint64_t{0};

class Uring final : public AsyncFiles {
  public:
    ~Uring() override {
        if (started_) ::io_uring_queue_exit(&ring_);
    }

    // False when the system refuses io_uring.
    bool start(unsigned depth) {
        // Room for every operation in flight plus the closes queued between two submits.
        unsigned entries = 2 * depth;
        io_uring_params params{};
        params.flags = IORING_SETUP_COOP_TASKRUN;
        started_ = ::io_uring_queue_init_params(entries, &ring_, &params) == 0;
        if (!started_) {
            params = {};
            started_ = ::io_uring_queue_init_params(entries, &ring_, &params) == 0;
        }
        return started_;
    }

    void open(const path_char* path, std::uint64_t tag) override {
        io_uring_sqe* sqe = entry();
        ::io_uring_prep_openat(sqe, AT_FDCWD, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                               0);
        ::io_uring_sqe_set_data64(sqe, tag);
        ++pending_;
    }

    void read(file_id file, char* buffer, std::size_t size, std::int64_t offset,
              std::uint64_t tag) override {
        io_uring_sqe* sqe = entry();
        ::io_uring_prep_read(sqe, static_cast<int>(file), buffer, static_cast<unsigned>(size),
                             static_cast<__u64>(offset));
        ::io_uring_sqe_set_data64(sqe, tag);
        ++pending_;
    }

    void close(file_id file) override {
        io_uring_sqe* sqe = entry();
        ::io_uring_prep_close(sqe, static_cast<int>(file));
        ::io_uring_sqe_set_data64(sqe, close_tag);
    }

    void submit() override { ::io_uring_submit(&ring_); }

    bool next(completion& done, bool block) override {
        for (;;) {
            io_uring_cqe* cqe = nullptr;
            int error = ::io_uring_peek_cqe(&ring_, &cqe);
            if (error != 0) {
                if (pending_ == 0 && ::io_uring_sq_ready(&ring_) == 0) return false;
                if (!block) return false;
                error = ::io_uring_submit_and_wait(&ring_, 1);
                // EINTR: a signal; EAGAIN, EBUSY: the kernel is short of room for now.
                if (error < 0 && error != -EINTR && error != -EAGAIN && error != -EBUSY)
                    return false;
                continue;
            }
            std::uint64_t tag = ::io_uring_cqe_get_data64(cqe);
            std::int64_t result = cqe->res;
            ::io_uring_cqe_seen(&ring_, cqe);
            if (tag == close_tag) continue;
            --pending_;
            done = {tag, result};
            return true;
        }
    }

    unsigned pending() const override { return pending_; }

  private:
    // A free submission entry: when the queue is full, what it holds is started first.
    io_uring_sqe* entry() {
        io_uring_sqe* sqe = ::io_uring_get_sqe(&ring_);
        while (sqe == nullptr) {
            ::io_uring_submit(&ring_);
            sqe = ::io_uring_get_sqe(&ring_);
        }
        return sqe;
    }

    io_uring ring_{};
    bool started_ = false;
    unsigned pending_ = 0;
};

}  // namespace

std::unique_ptr<AsyncFiles> open_async_files(unsigned depth) {
    if (std::getenv("LINECOUNT_PLAIN_IO") != nullptr) return nullptr;
    auto uring = std::unique_ptr<Uring>(new (std::nothrow) Uring);
    if (!uring || !uring->start(depth)) return nullptr;
    return uring;
}

bool make_blocking(file_id file) {
    int fd = static_cast<int>(file);
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace platform
