// The descriptors a run may still open, probed in one call: the limit less those open.
#include "platform/resources.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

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

}  // namespace
