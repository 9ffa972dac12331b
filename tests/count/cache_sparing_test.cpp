// Sparing the page cache over a real file on Linux: the pages cached before the count are cached
// after it, and those it read in are not, mapped or read. Skipped where the file system keeps
// pages the advice would drop (tmpfs) or the system cannot tell what is cached.
#include "count/cache_sparing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "count/newline_count.h"
#include "count/span_count.h"
#include "platform/mapped_count.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr std::int64_t MiB = 1 << 20;

// Which pages of the first `size` bytes of `fd` the cache holds (mincore over a mapping).
std::vector<unsigned char> resident(int fd, std::int64_t size) {
    const auto length = static_cast<std::size_t>(size);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> pages((length + page - 1) / page);
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return {};
    const int got = ::mincore(map, length, pages.data());
    ::munmap(map, length);
    if (got != 0) return {};
    for (unsigned char& p : pages) p &= 1;
    return pages;
}

std::size_t count_of(const std::vector<unsigned char>& pages) {
    std::size_t n = 0;
    for (unsigned char p : pages) n += p;
    return n;
}

TEST(CacheSparing, PagesCachedBeforeTheCountStayAndThoseItReadInGo) {
    testing_support::TempDir tmp;
    const std::int64_t size = 40 * MiB + 123;
    std::string text;
    text.reserve(static_cast<std::size_t>(size));
    while (static_cast<std::int64_t>(text.size()) < size) text += "line of text\n";
    text.resize(static_cast<std::size_t>(size));
    std::int64_t lines = 0;
    for (char c : text) lines += c == '\n';
    const int fd = ::open(tmp.file("big", text).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fsync(fd), 0);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    std::vector<unsigned char> before = resident(fd, size);
    if (before.empty() || count_of(before) != 0) {
        ::close(fd);
        GTEST_SKIP() << "the file system keeps the pages of a file advised away (tmpfs?)";
    }
    // Parts read in before the count, as by another reader; with no read-ahead, which would go on
    // reading after them while they are looked at.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    std::vector<char> part(4 * MiB);
    ASSERT_EQ(::pread(fd, part.data(), part.size(), 8 * MiB), static_cast<ssize_t>(part.size()));
    ASSERT_EQ(::pread(fd, part.data(), 64 << 10, 30 * MiB + 4096), 64 << 10);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_NORMAL);
    before = resident(fd, size);
    ASSERT_GT(count_of(before), 0u);

    count::CacheSparing spared;
    if (!spared.begin(fd, size, true)) {
        ::close(fd);
        GTEST_SKIP() << "the system does not tell which pages are cached";
    }
    EXPECT_GT(spared.runs(), 0u);
    // Windows of 4 MiB, mapped and read in turn, as the counter in turn has them: each dropped
    // once the next is counted.
    count::PageBuffer<128 << 10> buffer;
    std::int64_t newlines = 0;
    constexpr std::int64_t window = 4 * MiB;
    for (std::int64_t at = 0; at < size; at += window) {
        const std::int64_t length = std::min(window, size - at);
        std::size_t n = 0;
        long faults = 0;
        if (at / window % 2 == 0 &&
            platform::count_mapped(fd, at, static_cast<std::size_t>(length), count::kernel(), n,
                                   faults) == platform::mapped::counted) {
            newlines += static_cast<std::int64_t>(n);
        } else {
            const count::SpanCount span = count::count_span(
                fd, count::ReadPlan{.how = count::Reading::at_offsets}, at, length, buffer.span());
            ASSERT_EQ(span.bytes, length);
            newlines += span.newlines;
        }
        spared.drop_before(at);
    }
    spared.drop_before(count::to_the_end);
    EXPECT_EQ(newlines, lines);

    const std::vector<unsigned char> after = resident(fd, size);
    ::close(fd);
    ASSERT_EQ(after.size(), before.size());
    std::size_t lost = 0;
    std::size_t kept = 0;
    for (std::size_t p = 0; p < after.size(); ++p) {
        lost += before[p] != 0 && after[p] == 0;
        kept += before[p] == 0 && after[p] != 0;
    }
    EXPECT_EQ(lost, 0u) << "pages cached before the count, of " << count_of(before);
    EXPECT_EQ(kept, 0u) << "pages read in by the count still cached, of " << after.size();
}

// Another reader ahead of the count, on its own descriptor: what it reads in after the count
// began, before the count comes near it, stays cached; the count's own pages go.
TEST(CacheSparing, PagesAnotherReaderCachesAheadOfTheCountStay) {
    testing_support::TempDir tmp;
    const std::int64_t size = 160 * MiB + 123;
    std::string text;
    text.reserve(static_cast<std::size_t>(size));
    while (static_cast<std::int64_t>(text.size()) < size) text += "line of text\n";
    text.resize(static_cast<std::size_t>(size));
    std::int64_t lines = 0;
    for (char c : text) lines += c == '\n';
    const std::string path = tmp.file("big", text);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::fsync(fd), 0);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    std::vector<unsigned char> before = resident(fd, size);
    count::CacheSparing spared;
    if (before.empty() || count_of(before) != 0 || !spared.begin(fd, size, true)) {
        ::close(fd);
        ::close(other);
        GTEST_SKIP() << "the file system keeps pages advised away (tmpfs?), or the system does "
                        "not tell which pages are cached";
    }
    // The other reader's part, read with no read-ahead once the count is 16 MiB in.
    const std::int64_t theirs = 120 * MiB;
    const std::int64_t theirs_size = 4 * MiB;
    ::posix_fadvise(other, 0, 0, POSIX_FADV_RANDOM);
    std::vector<char> part(static_cast<std::size_t>(theirs_size));
    count::PageBuffer<128 << 10> buffer;
    std::int64_t newlines = 0;
    constexpr std::int64_t window = 4 * MiB;
    for (std::int64_t at = 0; at < size; at += window) {
        if (at == 16 * MiB) {
            ASSERT_EQ(::pread(other, part.data(), part.size(), theirs), theirs_size);
        }
        const std::int64_t length = std::min(window, size - at);
        spared.note_ahead(at, at + length);
        std::size_t n = 0;
        long faults = 0;
        if (at / window % 2 == 0 &&
            platform::count_mapped(fd, at, static_cast<std::size_t>(length), count::kernel(), n,
                                   faults) == platform::mapped::counted) {
            newlines += static_cast<std::int64_t>(n);
        } else {
            const count::SpanCount span = count::count_span(
                fd, count::ReadPlan{.how = count::Reading::at_offsets}, at, length, buffer.span());
            ASSERT_EQ(span.bytes, length);
            newlines += span.newlines;
        }
        spared.drop_before(at);
    }
    spared.drop_before(count::to_the_end);
    EXPECT_EQ(newlines, lines);
    const std::vector<unsigned char> after = resident(fd, size);
    ::close(fd);
    ::close(other);
    const auto page = static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
    std::size_t lost = 0;
    std::size_t kept = 0;
    for (std::size_t p = 0; p < after.size(); ++p) {
        const std::int64_t at = static_cast<std::int64_t>(p) * page;
        const bool other_reader = at >= theirs && at < theirs + theirs_size;
        lost += other_reader && after[p] == 0;
        kept += !other_reader && after[p] != 0;
    }
    EXPECT_EQ(lost, 0u) << "pages the other reader cached, of " << theirs_size / page;
    EXPECT_EQ(kept, 0u) << "pages read in by the count still cached, of " << after.size();
}

}  // namespace
