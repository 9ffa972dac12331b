// Standard input's buffer: reads as they come, a failed read told once and then the end, and
// Windows' text mode (CR LF as one newline, 0x1A the end) where asked.
#include "platform/input_buffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <string>
#include <vector>

namespace {

// What the system hands out, read by read: a piece of input each, then `error` (0: the end).
struct FakeInput {
    std::vector<std::string> reads = {};
    int error = 0;
    // Index of the piece the next call hands out. It goes on counting past the last piece, which
    // is how fake_read tells the first report of the end from later ones.
    std::size_t next = 0;
    int calls_after_end = 0;
    std::vector<int> told = {};  // what the buffer told of failed reads
};
// The callbacks take no parameter for the input, so they reach it through this pointer. A test
// must set it before anything reads from the buffer.
FakeInput* fake = nullptr;

long fake_read(char* data, std::size_t size, int& error) {
    if (fake->next >= fake->reads.size()) {
        // The call that first reports the end or the error is expected and not counted. With two
        // pieces, the third call finds next at 2 and passes; the fourth finds 3 and is counted.
        if (fake->next++ > fake->reads.size()) ++fake->calls_after_end;
        if (fake->error == 0) return 0;
        error = fake->error;
        return -1;
    }
    const std::string& piece = fake->reads[fake->next++];
    EXPECT_LE(piece.size(), size);
    std::memcpy(data, piece.data(), piece.size());
    return static_cast<long>(piece.size());
}

void told(int code) {
    fake->told.push_back(code);
}

// Everything `in` gives, to its end.
std::string all_of(std::istream& in) {
    std::string got;
    // The result stays an int until it is compared, so that a byte 0xFF is not taken for the end.
    for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
        got += static_cast<char>(c);
    }
    return got;
}

TEST(InputBuffer, GivesTheReadsAsTheyCameThenTheEnd) {
    FakeInput input{{"EXIT\n", "n", "\nk"}};
    fake = &input;
    platform::InputBuffer buffer(fake_read, false, told);
    std::istream in(&buffer);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "EXIT");
    EXPECT_EQ(input.next, 1u) << "read ahead of the line asked for";
    EXPECT_EQ(all_of(in), "n\nk");
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    EXPECT_TRUE(input.told.empty());
    EXPECT_EQ(input.calls_after_end, 0) << "the system asked again after the end";
    fake = nullptr;
}

TEST(InputBuffer, AFailedReadIsToldOnceAndEndsTheInputAfterWhatCameBefore) {
    FakeInput input{{"logs\n", "EX"}, EISDIR};
    fake = &input;
    platform::InputBuffer buffer(fake_read, false, told);
    std::istream in(&buffer);
    EXPECT_EQ(all_of(in), "logs\nEX");
    // Reaching the end left eofbit and failbit set, and with them get() would return the end
    // without asking the buffer. Cleared, the next get() does reach it.
    in.clear();
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    EXPECT_EQ(input.told, std::vector<int>{EISDIR});
    EXPECT_EQ(input.calls_after_end, 0) << "the system asked again after the failure";
    fake = nullptr;
}

TEST(InputBuffer, TextModeTakesCrLfAsOneNewlineAndEndsAt0x1A) {
    struct Case {
        const char* what;
        std::vector<std::string> reads = {};
        std::string given;
    };
    // A CR is dropped only when LF comes right after it, even in the next read. In "a\rb\r\r\n"
    // the first two CRs stay and the third joins the LF, giving "a\rb\r\n".
    const Case cases[] = {
        {"CR LF lines", {"logs\r\nEXIT\r\n"}, "logs\nEXIT\n"},
        {"a lone CR stays", {"a\rb\r\r\n"}, "a\rb\r\n"},
        {"CR LF split between reads", {"logs\r", "\nEXIT\r", "\r\n"}, "logs\nEXIT\r\n"},
        {"a CR last of the input", {"logs\r"}, "logs\r"},
        {"0x1A ends the input", {"EXIT\r\n\x1a", "more\r\n"}, "EXIT\n"},
        {"0x1A after a held CR", {"EXIT\r", "\x1a"}, "EXIT\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeInput input{c.reads};
        fake = &input;
        platform::InputBuffer buffer(fake_read, true, told);
        std::istream in(&buffer);
        EXPECT_EQ(all_of(in), c.given);
        EXPECT_TRUE(input.told.empty());
        fake = nullptr;
    }
    FakeInput plain{{"logs\r\n\x1a"}};
    fake = &plain;
    platform::InputBuffer buffer(fake_read, false, told);
    std::istream in(&buffer);
    EXPECT_EQ(all_of(in), "logs\r\n\x1a") << "without text mode every byte is given as read";
    fake = nullptr;
}

}  // namespace
