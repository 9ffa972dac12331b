// libFuzzer target: arbitrary typed input against a small fixed tree, ended at many points.
// Every run must end, return 0 (after "EXIT") or the error number it reports, and write nothing
// but the program's own texts; and it writes the same bytes whatever the number of workers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "dialogue/dialogue.h"

namespace fs = std::filesystem;

namespace {

void put(const fs::path& file, std::string_view content) {
    std::ofstream(file, std::ios::binary) << content;
}

// parent/ holds a file and cwd/; the run happens in cwd/, so ".." stays inside the tree.
char tree_root[] = "/tmp/lc-fuzz-XXXXXX";

// Removes the tree when the fuzzer (or a run of the seeds) ends.
extern "C" void remove_tree() {
    std::error_code ignored;
    fs::remove_all(tree_root, ignored);
}

bool make_tree() {
    char* pattern = tree_root;
    if (::mkdtemp(pattern) == nullptr) std::abort();
    std::atexit(remove_tree);
    fs::path parent = fs::path(pattern) / "parent";
    fs::path cwd = parent / "cwd";
    fs::create_directories(cwd);
    put(parent / "beside.txt", "1\n2\n");
    for (const char* dir : {"EXIT", "exit", "a", "b.zip", "empty", "a/sub"}) {
        fs::create_directories(cwd / dir);
    }
    put(cwd / "EXIT" / "last", "x\n");
    put(cwd / "a" / "one.txt", "1\n2");
    put(cwd / "a" / "crlf", "1\r\n2\r\n\x1a\n");
    put(cwd / "a" / "skip.db", "1\n");
    put(cwd / "b.zip" / "inside", "1\n");
    put(cwd / "plain", "not a directory\n");
    // Enough entries for the workers to start, some left out, and a file big enough to share.
    fs::create_directories(cwd / "many" / "sub");
    for (int i = 0; i < 100; ++i) {
        const std::string name = (i % 10 == 3 ? "x.db" : "n") + std::to_string(i);
        put(cwd / "many" / name, std::string(static_cast<std::size_t>(i * 7), '\n') + "end");
    }
    fs::create_directories(cwd / "big");
    put(cwd / "big" / "small", "1\n");
    std::string lines;
    for (int i = 0; i < (9 << 20) / 64; ++i) lines += std::string(63, 'z') + '\n';
    put(cwd / "big" / "shared", lines);
    fs::current_path(cwd);
    return true;
}

[[noreturn]] void fail(const char* why, const std::string& output) {
    std::fprintf(stderr, "%s\n--- output\n%s\n", why, output.c_str());
    std::abort();
}

bool take(std::string_view& rest, std::string_view text) {
    if (!rest.starts_with(text)) return false;
    rest.remove_prefix(text.size());
    return true;
}

// Takes decimal digits and then `end`; false if there are none.
bool take_number(std::string_view& rest, std::string_view end, std::string* digits = nullptr) {
    std::size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == 0 || !rest.substr(n).starts_with(end)) return false;
    if (digits != nullptr) digits->assign(rest.substr(0, n));
    rest.remove_prefix(n + end.size());
    return true;
}

void check(const std::string& output, int status, int pauses) {
    std::string_view rest = output;
    bool error_reported = false;
    std::string number;
    while (!rest.empty()) {
        if (take(rest, "Directory to get files of (type \"exit\" to close): ")) continue;
        if (take(rest, "Reset Counts? (f)ile Count, (l)ine count, (b)oth, (n)one:")) continue;
        if (take(rest, "Total Lines:")) {
            if (!take_number(rest, "\nTotal Files:") || !take_number(rest, "\n")) {
                fail("malformed totals", output);
            }
            continue;
        }
        if (take(rest, "Number of lines for file ")) {
            std::size_t end = rest.find('\n');
            std::size_t is = rest.substr(0, end).rfind(" is ");
            if (end == std::string_view::npos || is == std::string_view::npos) {
                fail("malformed per-file line", output);
            }
            std::string_view count = rest.substr(is + 4, end - is - 4);
            if (count.empty() || count.find_first_not_of("0123456789") != std::string_view::npos) {
                fail("per-file count is not a number", output);
            }
            rest.remove_prefix(end + 1);
            continue;
        }
        if (take(rest, "Error(")) {
            if (!take_number(rest, ") opening ", &number)) fail("malformed error report", output);
            std::size_t end = rest.find('\n');
            if (end == std::string_view::npos || end + 1 != rest.size()) {
                fail("the error report is not the last line", output);
            }
            rest = {};
            error_reported = true;
            continue;
        }
        fail("text that is not the program's own", output);
    }
    if (error_reported) {
        if (pauses != 0 || std::to_string(status) != number) fail("wrong status", output);
    } else if (status != 0 || pauses != 1) {
        fail("ended without an error report and without the pause", output);
    }
}

struct Run {
    std::string out;
    std::string err;
    int status = 0;
    int pauses = 0;
    bool operator==(const Run&) const = default;
};

Run run_with(std::string_view typed, const char* workers) {
    ::setenv("LINECOUNT_WORKERS", workers, 1);
    std::istringstream in{std::string(typed)};
    std::ostringstream out;
    std::ostringstream err;
    Run run;
    run.status = dialogue::run(in, out, err, [&](std::istream& i, std::ostream&) {
        ++run.pauses;
        i.get();
        return 0;
    });
    run.out = out.str();
    run.err = err.str();
    return run;
}

void run_once(std::string_view typed) {
    // In turn alone, and with few, some and more workers than files.
    const Run first = run_with(typed, "1");
    for (const char* workers : {"2", "7", "64"}) {
        if (!(run_with(typed, workers) == first)) {
            fail((std::string("a different run with LINECOUNT_WORKERS=") + workers).c_str(),
                 first.out);
        }
    }
    ::unsetenv("LINECOUNT_WORKERS");
    // Every file of the tree reads and every listing of it ends well; only the one name of the
    // tree that is no directory is told why it did not list, and the run ends there.
    if (!first.err.empty() && first.err != "linecount: plain: Not a directory\n") {
        fail("a diagnostic over a tree that reads", first.err);
    }
    check(first.out, first.status, first.pauses);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = make_tree();
    (void)ready;
    // '/' would let a name leave the tree ("/proc/kcore" is not a file to read for fun).
    std::string typed(reinterpret_cast<const char*>(data), size);
    for (char& c : typed) {
        if (c == '/') c = '_';
    }
    // End of input at every point for short inputs, at some points for longer ones.
    std::size_t step = typed.size() <= 48 ? 1 : typed.size() / 16;
    for (std::size_t cut = 0; cut < typed.size(); cut += step)
        run_once(std::string_view(typed).substr(0, cut));
    run_once(typed);
    return 0;
}
