// The console dialogue: one pass per directory, running totals, and the two ways the run ends.
#include "dialogue/dialogue.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "dialogue/listing_report.h"
#include "dirstream/dirstream.h"
#include "platform/errors.h"

namespace dialogue {

namespace {

constexpr std::string_view reset_question =
    "Reset Counts? (f)ile Count, (l)ine count, (b)oth, (n)one:";

// Writes `text`, kept until the next flush. Returns false when the output failed.
bool write(std::ostream& out, std::string_view text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return out.good();
}

// Writes `text` and flushes: the output is flushed before each read of the input, and before the
// run ends. Returns false when the output failed.
bool emit(std::ostream& out, std::string_view text) {
    write(out, text);
    out.flush();
    return out.good();
}

// The status for a failed write: its errno, never 0.
int output_error() {
    return errno != 0 ? errno : EIO;
}

void apply_reset(char answer, Totals& totals) {
    if (answer == 'f' || answer == 'F') totals.files = 0;
    if (answer == 'l' || answer == 'L') totals.lines = 0;
    if (answer == 'b' || answer == 'B') {
        totals.files = 0;
        totals.lines = 0;
    }
}

std::string totals_text(const Totals& totals) {
    std::string text = "Total Lines:";
    append_decimal(text, totals.lines);
    text += "\nTotal Files:";
    append_decimal(text, totals.files);
    text += '\n';
    return text;
}

// The runtime's own handler, which report_out_of_memory_at_terminate passes on to.
std::terminate_handler runtime_terminate = nullptr;

[[noreturn]] void terminate_for_want_of_memory() {
    // No exception: the runtime could not allocate the one it was to throw, if a small block
    // cannot be had either.
    if (std::current_exception() == nullptr) {
        void* probe = std::malloc(256);
        if (probe == nullptr) std::_Exit(report_out_of_memory());
        std::free(probe);
    }
    if (runtime_terminate != nullptr) runtime_terminate();
    std::abort();
}

}  // namespace

int report_out_of_memory() {
    char line[256] = "linecount: ";
    std::size_t length = std::strlen(line);
    length += platform::out_of_memory_message(line + length, sizeof line - length - 1);
    line[length++] = '\n';
    std::fwrite(line, 1, length, stderr);
    std::fflush(stderr);
    return ENOMEM;
}

void report_out_of_memory_at_terminate() {
    runtime_terminate = std::set_terminate(terminate_for_want_of_memory);
}

void append_decimal(std::string& out, std::int64_t value) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

int run(std::istream& in, std::ostream& out, std::ostream& err, const Pause& pause,
        const Console& console) {
    std::string name;
    Totals totals;
    std::int64_t passes = 0;
    ListingReport listing;
    listing.set_progress(console.progress);

    for (;;) {
        errno = 0;
        if (!emit(out, prompt)) return output_error();
        // getline leaves the string alone when the stream is already at its end.
        name.clear();
        std::getline(in, name);

        // "exit" only spares the reset question: it is then opened like any other name, so the
        // run ends through the error report unless a directory of that name exists.
        if (passes > 0 && name != "exit") {
            if (!emit(out, reset_question)) return output_error();
            char answer = 0;
            if (in >> answer) {
                in.get();  // exactly one more character, normally the newline
                apply_reset(answer, totals);
            }
        }

        int reason = 0;
        dirstream::DIR* dir = dirstream::opendir(name, reason);
        if (dir == nullptr) {
            int error = errno;
            {
                std::string report = "Error(";
                append_decimal(report, error);
                report += ") opening ";
                report += name;
                report += '\n';
                emit(out, report);
            }  // a long name is held twice at most: the line, and the report or the diagnostic
            // The report says 2 as for every name that does not list; this says why a name that
            // is there, or that the system would not take, did not.
            if (reason != 0) diagnose(name, reason, err);
            return error;
        }

        bool written = listing.report(name, dir, totals, out, err);
        // The prompt or the pause that follows flushes them.
        if (written) written = write(out, totals_text(totals));
        // Taken before closedir, which may set errno of its own.
        int write_error = written ? 0 : output_error();
        dirstream::closedir(dir);
        if (!written) return write_error;
        ++passes;

        if (name == "EXIT") {
            errno = 0;
            if (!out.flush()) return output_error();
            int pause_error = pause(in, out);
            return pause_error != 0 ? pause_error : listing.first_error();
        }
    }
}

}  // namespace dialogue
