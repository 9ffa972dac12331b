// The descriptors a run may still open, probed in one call: the limit less those open; and the
// threads the program starts, with a stack of its own size.
#include "platform/resources.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

namespace {

// The descriptors open below `end`, one fcntl each.
int open_below(int end) {
    int open = 0;
    for (int fd = 0; fd < end; ++fd) open += ::fcntl(fd, F_GETFD) != -1;
    return open;
}

// Restores the descriptor limit on leaving.
class LimitKept {
  public:
    LimitKept() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
    ~LimitKept() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    LimitKept(const LimitKept&) = delete;
    LimitKept& operator=(const LimitKept&) = delete;
    rlim_t current() const { return saved_.rlim_cur; }

  private:
    struct rlimit saved_ {};
};

TEST(FreeDescriptors, AreTheLimitLessTheOpenOnesWhateverTheLimitAndTheGaps) {
    LimitKept kept;
    std::vector<int> opened;
    for (int i = 0; i < 40; ++i) opened.push_back(::open("/dev/null", O_RDONLY));
    // Gaps among them, and one high up.
    for (int i = 0; i < 40; i += 3) ::close(opened[static_cast<std::size_t>(i)]);
    const int high = ::fcntl(opened[1], F_DUPFD, 200);
    ASSERT_GE(high, 200);
    for (rlim_t limit : {rlim_t{64}, rlim_t{256}, rlim_t{4096}}) {
        if (limit > kept.current()) continue;
        struct rlimit lowered {};
        ::getrlimit(RLIMIT_NOFILE, &lowered);
        lowered.rlim_cur = limit;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        const int end = static_cast<int>(limit);
        EXPECT_EQ(platform::free_descriptors(), end - open_below(end)) << "limit " << limit;
    }
    ::close(high);
    for (int i = 0; i < 40; ++i) {
        if (i % 3 != 0) ::close(opened[static_cast<std::size_t>(i)]);
    }
}

// A thread's stack is the program's size whatever the default the process was given (glibc
// takes it from the stack limit: 48 KiB under `ulimit -s 48`, 32 MiB unlimited).
TEST(Threads, HaveTheProgramsStackSizeWhateverTheDefault) {
    pthread_attr_t saved;
    ASSERT_EQ(::pthread_getattr_default_np(&saved), 0);
    for (std::size_t fallback : {std::size_t{48} << 10, std::size_t{32} << 20}) {
        pthread_attr_t lowered;
        ::pthread_attr_init(&lowered);
        ::pthread_attr_setstacksize(&lowered, fallback);
        ASSERT_EQ(::pthread_setattr_default_np(&lowered), 0);
        ::pthread_attr_destroy(&lowered);
        std::size_t size = 0;
        platform::Thread thread([&size] {
            pthread_attr_t own;
            if (::pthread_getattr_np(::pthread_self(), &own) != 0) return;
            ::pthread_attr_getstacksize(&own, &size);
            ::pthread_attr_destroy(&own);
        });
        EXPECT_TRUE(thread.joinable());
        thread.join();
        EXPECT_FALSE(thread.joinable());
        EXPECT_EQ(size, platform::thread_stack_bytes) << "default " << fallback;
    }
    ::pthread_setattr_default_np(&saved);
    ::pthread_attr_destroy(&saved);
}

// Moved, the thread goes with its handle: joined once, by whoever holds it last.
TEST(Threads, AreJoinedByTheirLastHolder) {
    std::atomic<int> ran{0};
    {
        platform::Thread first([&ran] { ++ran; });
        platform::Thread second(std::move(first));
        EXPECT_FALSE(first.joinable());
        platform::Thread third;
        third = std::move(second);
        EXPECT_TRUE(third.joinable());
        third = platform::Thread([&ran] { ++ran; });  // the one it held is joined first
    }
    EXPECT_EQ(ran, 2);
}

}  // namespace
