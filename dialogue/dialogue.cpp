// The console dialogue: one pass per directory, running totals, and the two ways the run ends.
#include "dialogue.h"

#include <cerrno>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "dirstream/dirstream.h"
#include "line_count.h"

namespace dialogue {

namespace {

constexpr std::string_view reset_question =
    "Reset Counts? (f)ile Count, (l)ine count, (b)oth, (n)one:";

// Writes `text` and flushes. Returns false when the output failed.
bool emit(std::ostream& out, std::string_view text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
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

}  // namespace

int run(std::istream& in, std::ostream& out, const Pause& pause, const Console& console) {
    std::string name;
    Totals totals;
    std::int64_t passes = 0;
    LineCounter counter;
    counter.set_progress(console.progress);

    for (;;) {
        errno = 0;
        if (!emit(out, prompt)) return output_error();
        // getline leaves the string alone when the stream is already at its end.
        name.clear();
        std::getline(in, name);

        if (passes > 0 && name != "exit") {
            if (!emit(out, reset_question)) return output_error();
            char answer = 0;
            if (in >> answer) {
                in.get();  // exactly one more character, normally the newline
                apply_reset(answer, totals);
            }
        }

        // A NUL byte would silently cut the name short: such a name names no directory.
        dirstream::DIR* dir = nullptr;
        if (name.find('\0') == std::string::npos) {
            dir = dirstream::opendir(name.c_str());
        } else {
            errno = ENOENT;
        }
        if (dir == nullptr) {
            int error = errno != 0 ? errno : ENOENT;
            std::string report = "Error(";
            append_decimal(report, error);
            report += ") opening ";
            report += name;
            report += '\n';
            emit(out, report);
            return error;
        }

        bool written = counter.count_listing(name, dir, totals, out);
        if (written) written = emit(out, totals_text(totals));
        int write_error = written ? 0 : output_error();
        dirstream::closedir(dir);
        if (!written) return write_error;
        ++passes;

        if (name == "EXIT") {
            pause(in, out);
            return 0;
        }
    }
}

}  // namespace dialogue
