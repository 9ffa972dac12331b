// The console control handler on Windows and the status line: the handler erases the whole line
// and ends the process with the system's own status, and once it has begun no line is drawn.
#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>

#include "platform/ending_signals.h"
#include "platform/windows/ending_signals_seam.h"

namespace {

namespace seam = platform::ending_seam;

UINT ended_with = 0;
int ends = 0;
void record_end(UINT status) {
    ended_with = status;
    ++ends;
}

// "\r" and `columns` times `c`.
std::string line_of(std::size_t columns, char c) {
    std::string text(1, '\r');
    text.append(columns, c);
    return text;
}

// Standard error is a pipe the test reads; the handler's end is recorded, not made.
class ConsoleEnding : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(::CreatePipe(&read_, &write_, nullptr, 1 << 16));
        saved_ = ::GetStdHandle(STD_ERROR_HANDLE);
        ASSERT_TRUE(::SetStdHandle(STD_ERROR_HANDLE, write_));
        seam::end_process_with(record_end);
        ends = 0;
        ended_with = 0;
    }
    void TearDown() override {
        ::SetStdHandle(STD_ERROR_HANDLE, saved_);
        seam::end_process_with(nullptr);
        seam::reset_for_test();
        platform::status_line_shown(0);
        ::CloseHandle(read_);
        ::CloseHandle(write_);
    }
    // What was written to standard error since the last call.
    std::string written() {
        std::string text;
        DWORD ready = 0;
        while (::PeekNamedPipe(read_, nullptr, 0, nullptr, &ready, nullptr) && ready > 0) {
            std::string part(ready, '\0');
            DWORD got = 0;
            if (!::ReadFile(read_, part.data(), ready, &got, nullptr)) break;
            text.append(part, 0, got);
        }
        return text;
    }
    // Draws a status line `columns` wide, as the progress line does.
    void draw(std::size_t columns) {
        platform::status_line_shown(columns);
        std::ostream& line = platform::status_line_stream();
        const std::string text = line_of(columns, 'x');
        line.write(text.data(), static_cast<std::streamsize>(text.size()));
        line.flush();
        line.clear();  // as the progress line does: a line not taken fails no later one
    }

    HANDLE read_ = nullptr;
    HANDLE write_ = nullptr;
    HANDLE saved_ = nullptr;
};

std::string erased(std::size_t columns) {
    return columns == 0 ? std::string() : line_of(columns, ' ') + '\r';
}

// Each ending event, at every width (one part of blanks and several): the line as drawn, then the
// whole of it blanked with the cursor back at its start, then the end with STATUS_CONTROL_C_EXIT;
// and a line drawn after that writes nothing.
TEST_F(ConsoleEnding, TheLineIsErasedWholeThenTheProcessEndsAndNothingIsDrawnAfter) {
    for (DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT}) {
        for (std::size_t columns : {0u, 1u, 63u, 64u, 65u, 200u}) {
            SCOPED_TRACE(testing::Message() << "event " << event << ", " << columns << " columns");
            ends = 0;
            if (columns > 0) draw(columns);
            EXPECT_TRUE(seam::on_console_event(event));
            EXPECT_EQ(ends, 1);
            EXPECT_EQ(ended_with, static_cast<UINT>(STATUS_CONTROL_C_EXIT));
            const std::string line = columns > 0 ? line_of(columns, 'x') : std::string();
            EXPECT_EQ(written(), line + erased(columns));
            draw(7);
            EXPECT_FALSE(platform::write_status_line("late", 4));
            EXPECT_EQ(written(), "") << "a line drawn after the erase";
            seam::reset_for_test();
            platform::status_line_shown(0);
        }
    }
}

// Logging off and shutting down are the system's handler's: nothing erased, nothing ended here,
// and lines are drawn as before.
TEST_F(ConsoleEnding, OtherEventsAreLeftToTheSystem) {
    for (DWORD event : {DWORD{CTRL_LOGOFF_EVENT}, DWORD{CTRL_SHUTDOWN_EVENT}}) {
        draw(10);
        EXPECT_EQ(written(), line_of(10, 'x'));
        EXPECT_FALSE(seam::on_console_event(event));
        EXPECT_EQ(ends, 0);
        EXPECT_EQ(written(), "");
        EXPECT_TRUE(platform::write_status_line("\rok", 3));
        EXPECT_EQ(written(), "\rok");
    }
}

}  // namespace
