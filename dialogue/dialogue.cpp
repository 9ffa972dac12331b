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

// Writes `text`, kept until the next flush. Returns false when the output failed, now or before.
bool write(std::ostream& out, std::string_view text, OutputFailure& failure) {
    errno = 0;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return failure.check(out);
}

// Writes `text` and flushes: the output is flushed before each read of the input, and before the
// run ends. Returns false when the output failed, now or before.
bool emit(std::ostream& out, std::string_view text, OutputFailure& failure) {
    if (!write(out, text, failure)) return false;
    errno = 0;
    out.flush();
    return failure.check(out);
}

// Ends the run for a failed write to the output: says why on `err`, where that can still be
// written, and returns the write's errno as the status.
int output_failed(int code, std::ostream& err) {
    diagnose_write_error(code, err);
    return code;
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
    OutputFailure& failure = listing.output_failure();

    for (;;) {
        if (!emit(out, prompt, failure)) return output_failed(failure.code(), err);
        // getline leaves the string alone when the stream is already at its end.
        name.clear();
        std::getline(in, name);

        // "exit" only spares the reset question: it is then opened like any other name, so the
        // run ends through the error report unless a directory of that name exists.
        if (passes > 0 && name != "exit") {
            if (!emit(out, reset_question, failure)) return output_failed(failure.code(), err);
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
                // The run ends with the open's number all the same; the failed write is told.
                if (!emit(out, report, failure)) diagnose_write_error(failure.code(), err);
            }  // a long name is held twice at most: the line, and the report or the diagnostic
            // The report says 2 as for every name that does not list; this says why a name that
            // is there, or that the system would not take, did not.
            if (reason != 0) diagnose(name, reason, err);
            return error;
        }

        bool written = listing.report(name, dir, totals, out, err);
        // The prompt or the pause that follows flushes them.
        if (written) written = write(out, totals_text(totals), failure);
        dirstream::closedir(dir);
        if (!written) return output_failed(failure.code(), err);
        ++passes;

        if (name == "EXIT") {
            errno = 0;
            out.flush();
            if (!failure.check(out)) return output_failed(failure.code(), err);
            int pause_error = pause(in, out);
            if (pause_error != 0) return output_failed(pause_error, err);
            return listing.first_error();
        }
    }
}

}  // namespace dialogue
