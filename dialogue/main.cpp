// linecount: counts the lines of the files in the directories the user names.
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "count/read_ahead.h"
#include "dialogue/arguments.h"
#include "dialogue/dialogue.h"
#include "dialogue/listing_report.h"
#include "dialogue/progress_line.h"
#include "platform/console.h"
#include "platform/ending_signals.h"
#include "platform/line_editor.h"
#include "platform/resources.h"
#include "platform/standard_input.h"
#include "platform/standard_streams.h"
#include "platform/terminal.h"

namespace {

// Runs the dialogue with standard input and output going through `editor`'s buffers.
int run_edited(platform::LineEditor& editor, const dialogue::Console& console) {
    std::streambuf* in = std::cin.rdbuf(editor.input());
    std::streambuf* out = std::cout.rdbuf(editor.output());
    int status = dialogue::run(
        std::cin, std::cout, std::cerr,
        [&editor](std::istream& input, std::ostream& output) {
            editor.stop();
            return platform::pause_console(input, output);
        },
        console);
    editor.stop();
    std::cin.rdbuf(in);
    std::cout.rdbuf(out);
    return status;
}

// Standard output through the platform's buffer while it lives: one write a flush. Flushed at
// its end, before an out-of-memory line goes to standard error.
class BufferedOutput {
  public:
    BufferedOutput() : before_(std::cout.rdbuf(&platform::standard_output())) {}
    ~BufferedOutput() {
        std::cout.flush();
        std::cout.rdbuf(before_);
    }
    BufferedOutput(const BufferedOutput&) = delete;
    BufferedOutput& operator=(const BufferedOutput&) = delete;

  private:
    std::streambuf* before_;
};

// A read of standard input that failed: its reason on standard error; the input ends there, so
// the dialogue ends as at the end of input.
void standard_input_failed(int code) {
    dialogue::diagnose("standard input", code, std::cerr);
}

// The program; main guards it against memory that cannot be had.
int run_program(int argc, char** argv) {
    platform::keep_standard_descriptors();
    BufferedOutput buffered;
    // Read by the program itself, not through the C library's stdin: an interrupted read is made
    // again, a non-blocking one waits, and any other failure is told.
    std::cin.rdbuf(&platform::standard_input(standard_input_failed));
    std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
    if (!args.empty()) args = args.subspan(1);
    if (auto status = dialogue::handle_arguments(args, std::cout, std::cerr)) return *status;
    platform::handle_ending_signals();
    count::ReadAhead::leave_workers_to_the_end();

    dialogue::Console console;
    std::optional<dialogue::ProgressLine> progress;
    if (platform::is_terminal(platform::standard::error)) {
        platform::note_terminal_resizes();
        dialogue::TerminalWidth width{
            [] { return platform::terminal_columns(platform::standard::error); },
            platform::terminal_resized, platform::terminal_defers_wrap(),
            platform::terminal_erase_below()};
        console.progress = &progress.emplace(platform::status_line_stream(), std::move(width),
                                             platform::running_clock, platform::status_line_shown);
    }
    std::unique_ptr<platform::LineEditor> editor =
        platform::open_line_editor(std::cout.rdbuf(), dialogue::prompt);
    if (editor) return run_edited(*editor, console);
    return dialogue::run(std::cin, std::cout, std::cerr, platform::pause_console, console);
}

}  // namespace

// Memory that cannot be had, from the start on, ends the run with one line on standard error and
// status ENOMEM, never with an abort. The program runs on a stack of its own size where the
// system's is smaller.
int main(int argc, char** argv) {
    dialogue::report_out_of_memory_at_terminate();
    return platform::run_on_program_stack([argc, argv] {
        try {
            return run_program(argc, argv);
        } catch (const std::bad_alloc&) {
            return dialogue::report_out_of_memory();
        }
    });
}
