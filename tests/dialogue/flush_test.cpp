// When the dialogue's output is flushed: before each read of the input, before a diagnostic, and
// before a file whose count is not ready yet, so that a slow file never hides the lines before it.
// The files come from the fake file layer: "slow" files wait at a gate the test opens.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <istream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dialogue/dialogue.h"
#include "dirstream/dirstream.h"
#include "tests/count/fake_file_input.h"
#include "tests/support/system_errors.h"
#include "tests/support/temp_dir.h"

namespace {

// An output that keeps what is written until a flush, like standard output's buffer, and tells
// what has been flushed so far.
class FlushedOutput : public std::streambuf {
  public:
    // What has reached the flushed text so far.
    std::string flushed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return flushed_;
    }
    // Bytes written and not flushed yet (on the writing thread).
    std::size_t pending() const { return pending_.size(); }
    // Waits until `done` holds of the flushed text: true, or false after 10 seconds.
    bool wait_until(const std::function<bool(const std::string&)>& done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return done(flushed_); });
    }

  protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            pending_.push_back(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize size) override {
        pending_.append(text, static_cast<std::size_t>(size));
        return size;
    }
    int sync() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            flushed_ += pending_;
        }
        pending_.clear();
        changed_.notify_all();
        return 0;
    }

  private:
    std::string pending_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string flushed_;
};

// An input read one character at a time, calling `before_read` before each.
class WatchedInput : public std::streambuf {
  public:
    WatchedInput(std::string text, std::function<void()> before_read)
        : text_(std::move(text)), before_read_(std::move(before_read)) {}

  protected:
    int_type underflow() override {
        if (at_ == text_.size()) return traits_type::eof();
        before_read_();
        ch_ = text_[at_++];
        setg(&ch_, &ch_, &ch_ + 1);
        return traits_type::to_int_type(ch_);
    }

  private:
    std::string text_;
    std::function<void()> before_read_;
    std::size_t at_ = 0;
    char ch_ = 0;
};

// An error stream that checks, at each write, that the output holds nothing back.
class CheckedErrors : public std::streambuf {
  public:
    explicit CheckedErrors(const FlushedOutput& out) : out_(out) {}
    int writes_with_output_held = 0;
    std::string text;

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        if (out_.pending() != 0) ++writes_with_output_held;
        text.append(data, static_cast<std::size_t>(size));
        return size;
    }

  private:
    const FlushedOutput& out_;
};

// The names of `directory`'s entries in the order the directory stream lists them.
std::vector<std::string> listed(const std::string& directory) {
    std::vector<std::string> names;
    int shortage = 0;
    dirstream::DIR* dir = dirstream::opendir(directory, shortage);
    if (dir == nullptr) return names;
    while (dirstream::dirent* entry = dirstream::readdir(dir)) names.emplace_back(entry->d_name);
    dirstream::closedir(dir);
    return names;
}

class Flushing : public ::testing::Test {
  protected:
    void SetUp() override { fake_files::slow_reads().close(); }
    void TearDown() override { fake_files::slow_reads().open(); }
    testing_support::TempDir tmp_;
    testing_support::WorkingDir here_{tmp_.fs_path()};
};

TEST_F(Flushing, TheLinesBeforeASlowFileAreOutBeforeItEnds) {
    tmp_.dir("d");
    for (int i = 1; i <= 12; ++i) tmp_.file("d/lines-" + std::to_string(i));
    tmp_.file("d/slow");
    // The lines that come before the slow file's, in the listing's order (any order will do).
    std::vector<std::string> before;
    for (const std::string& name : listed("d")) {
        if (name == "slow") break;
        if (name.rfind("lines-", 0) == 0)
            before.push_back("Number of lines for file d/" + name + " ");
    }

    FlushedOutput sink;
    std::ostream out(&sink);
    std::ostringstream err;
    std::istringstream in("d\n");
    int status = -1;
    std::thread dialogue([&] {
        status = dialogue::run(in, out, err, [](std::istream&, std::ostream&) { return 0; });
    });
    // Watchdogs, not timings: each wait ends when the program has done it, or fails the test.
    const bool slow_read = fake_files::slow_reads().wait_for_waiting(1);
    const bool shown = sink.wait_until([&](const std::string& flushed) {
        for (const std::string& line : before) {
            if (flushed.find(line) == std::string::npos) return false;
        }
        return true;
    });
    fake_files::slow_reads().open();
    dialogue.join();
    EXPECT_TRUE(slow_read) << "the slow file was never read";
    EXPECT_TRUE(shown) << before.size()
                       << " lines before the slow file, flushed while it read: " << sink.flushed();
    EXPECT_EQ(status, 2);  // the end of the input names no directory
    const std::string all = sink.flushed();
    EXPECT_NE(all.find("Number of lines for file d/slow is "), std::string::npos) << all;
    EXPECT_NE(all.find("Total Files:13\n"), std::string::npos) << all;
}

TEST_F(Flushing, NothingIsHeldBackAtAReadOfTheInputOrADiagnostic) {
    tmp_.dir("a");
    tmp_.dir("b");
    tmp_.dir("EXIT");
    for (int i = 1; i <= 5; ++i) {
        tmp_.file("a/lines-" + std::to_string(i));
        tmp_.file("b/lines-" + std::to_string(10 * i));
    }
    tmp_.file("b/fails-after-0");
    fake_files::slow_reads().open();

    FlushedOutput sink;
    std::ostream out(&sink);
    CheckedErrors errors(sink);
    std::ostream err(&errors);
    int reads = 0;
    int reads_with_output_held = 0;
    WatchedInput typed("a\nb\nn\nEXIT\nn\nk", [&] {
        ++reads;
        if (sink.pending() != 0) ++reads_with_output_held;
    });
    std::istream in(&typed);
    int status = dialogue::run(in, out, err, [](std::istream& input, std::ostream&) {
        input.get();  // the key that ends the pause
        return 0;
    });
    EXPECT_EQ(status, testing_support::status_for(fake_files::read_fault));
    EXPECT_EQ(reads, 14);  // every typed character, the pause's key last
    EXPECT_EQ(reads_with_output_held, 0);
    EXPECT_EQ(errors.writes_with_output_held, 0);
    EXPECT_NE(errors.text.find("b/fails-after-0"), std::string::npos) << errors.text;
    EXPECT_EQ(sink.pending(), 0u);
    EXPECT_NE(sink.flushed().find("Total Files:10\n"), std::string::npos) << sink.flushed();
}

}  // namespace
