// Standard output's buffer: one write a flush, CR LF newlines where asked, short and failed writes.
#include "platform/output_buffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The writes the buffer hands to the system, and how the system takes them.
struct FakeSystem {
    std::vector<std::string> writes;
    std::size_t most = SIZE_MAX;  // bytes taken a call at most
    int interrupted = 0;          // calls that fail with EINTR first
    int fail_with = 0;            // errno of every call from now on (0: none)
    bool takes_nothing = false;   // every call takes no byte and sets no errno
};
// The buffer is given a plain function, which reaches the running test's system through this
// pointer; the fixture sets and clears it.
FakeSystem* fake = nullptr;

// Interruptions are used up first, then a call that takes nothing, then a lasting error. Calls
// that end in one of these record no write, so `writes` holds just the bytes that were accepted.
long fake_write(const char* data, std::size_t size) {
    if (fake->interrupted > 0) {
        --fake->interrupted;
        errno = EINTR;
        return -1;
    }
    if (fake->takes_nothing) return 0;
    if (fake->fail_with != 0) {
        errno = fake->fail_with;
        return -1;
    }
    const std::size_t taken = std::min(size, fake->most);
    fake->writes.emplace_back(data, taken);
    return static_cast<long>(taken);
}

// Each test runs with its parameter false (LF) and true (CR LF). The stream is declared after the
// buffer it points to, so it is built later and destroyed sooner.
class OutputBufferTest : public ::testing::TestWithParam<bool> {
  protected:
    OutputBufferTest() { fake = &system_; }
    ~OutputBufferTest() override { fake = nullptr; }
    FakeSystem system_;
    std::unique_ptr<platform::OutputBuffer> buffer_ =
        std::make_unique<platform::OutputBuffer>(fake_write, GetParam());
    std::ostream out_{buffer_.get()};
    std::string newline_ = GetParam() ? "\r\n" : "\n";
};

TEST_P(OutputBufferTest, EachFlushIsOneWriteOfAllThatWasWritten) {
    out_ << "Number of lines for file d/a is 1\n";
    out_.write("Number of lines for file d/b is 22\n", 35);
    EXPECT_TRUE(system_.writes.empty()) << "written before the flush";
    out_.flush();
    ASSERT_EQ(system_.writes.size(), 1u);
    EXPECT_EQ(system_.writes[0], "Number of lines for file d/a is 1" + newline_ +
                                     "Number of lines for file d/b is 22" + newline_);
    out_.flush();  // nothing kept: no write
    out_ << "Directory to get files of: " << std::flush;
    ASSERT_EQ(system_.writes.size(), 2u);
    EXPECT_EQ(system_.writes[1], "Directory to get files of: ");
    EXPECT_TRUE(out_.good());
}

// Each line is 100 bytes before any CR is added, and the loop passes twice the capacity by at
// least 10 bytes. Two writes must therefore happen unasked, while the remainder stays in the
// buffer until the flush makes the third.
TEST_P(OutputBufferTest, AFullBufferIsWrittenAndTheRestWaitsForTheFlush) {
    const std::string line(99, 'x');
    std::string all;
    for (std::size_t written = 0; written < 2 * platform::OutputBuffer::capacity + 10;
         written += 100) {
        out_ << line << '\n';
        all += line + newline_;
    }
    EXPECT_EQ(system_.writes.size(), 2u);
    out_.flush();
    EXPECT_EQ(system_.writes.size(), 3u);
    std::string got;
    for (const std::string& w : system_.writes) got += w;
    EXPECT_EQ(got, all);
}

TEST_P(OutputBufferTest, WhatTheSystemTakesInPartsOrAfterAnInterruptionIsHandedOnToTheEnd) {
    // After two calls that fail with EINTR, the 22 bytes (24 with CR LF) need at least four
    // accepted calls, as 7 + 7 + 7 leaves 1 (or 3).
    system_.most = 7;
    system_.interrupted = 2;
    out_ << "0123456789\nabcdefghij\n" << std::flush;
    std::string got;
    for (const std::string& w : system_.writes) got += w;
    EXPECT_EQ(got, "0123456789" + newline_ + "abcdefghij" + newline_);
    EXPECT_TRUE(out_.good());
}

TEST_P(OutputBufferTest, AFailedWriteFailsTheFlushWithItsErrno) {
    for (int error : {ENOSPC, EPIPE, 0}) {
        SCOPED_TRACE(error);
        system_ = {};
        platform::OutputBuffer buffer(fake_write, GetParam());
        std::ostream out(&buffer);
        out << "kept\n" << std::flush;
        system_.fail_with = error;
        system_.takes_nothing = error == 0;
        out << "lost\n";
        errno = 0;
        out.flush();
        EXPECT_TRUE(out.bad());
        const int first = error != 0 ? error : EIO;
        EXPECT_EQ(errno, first);

        // The system takes writes again, or fails otherwise: nothing more is written, so the
        // output has no gap, and every flush fails with the first failed write's errno, also
        // one with nothing kept, as a stream that failed before asks.
        system_.fail_with = error == ENOSPC ? EBADF : 0;
        system_.takes_nothing = false;
        out.clear();
        out << "next\n";
        errno = 0;
        out.flush();
        EXPECT_TRUE(out.bad());
        EXPECT_EQ(errno, first);
        errno = 0;
        EXPECT_EQ(buffer.pubsync(), -1);
        EXPECT_EQ(errno, first);
        ASSERT_EQ(system_.writes.size(), 1u);
        EXPECT_EQ(system_.writes[0], "kept" + newline_) << "written after a failed write";
    }
}

INSTANTIATE_TEST_SUITE_P(Newlines, OutputBufferTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "crlf" : "lf"; });

}  // namespace
