// Line editing at a terminal with libedit: shell keys, a history for the run, Tab completing
// directories. The library is loaded when an editor is first wanted, so that a run whose input
// is not a terminal never loads it.
#include "platform/line_editor.h"

#include <dirent.h>
#include <dlfcn.h>
#include <histedit.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/ending_signals.h"

namespace platform {

namespace {

constexpr std::size_t history_lines = 1000;

// libedit's functions, once it is loaded. Loading it and what it needs took a third of a
// millisecond here, as long as `wc -l` takes to count a 1 MiB file: a run that reads no terminal
// never pays it.
struct Libedit {
    decltype(&::el_init) el_init;
    decltype(&::el_end) el_end;
    decltype(&::el_set) el_set;
    decltype(&::el_wset) el_wset;
    decltype(&::el_get) el_get;
    decltype(&::el_gets) el_gets;
    decltype(&::el_resize) el_resize;
    decltype(&::el_line) el_line;
    decltype(&::el_cursor) el_cursor;
    decltype(&::el_deletestr) el_deletestr;
    decltype(&::el_insertstr) el_insertstr;
    decltype(&::history_init) history_init;
    decltype(&::history_end) history_end;
    decltype(&::history) history;
};
Libedit edit{};

// Loads the library the program was built with, once (it stays loaded for the run); false where
// it cannot be loaded, and lines are then read as the terminal gives them.
bool load_libedit() {
    static const bool loaded = [] {
        void* library = ::dlopen(LINECOUNT_LIBEDIT_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return false;
        bool all = true;
        auto take = [&](auto& function, const char* name) {
            void* found = ::dlsym(library, name);
            all = all && found != nullptr;
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(found);
        };
        take(edit.el_init, "el_init");
        take(edit.el_end, "el_end");
        take(edit.el_set, "el_set");
        take(edit.el_wset, "el_wset");
        take(edit.el_get, "el_get");
        take(edit.el_gets, "el_gets");
        take(edit.el_resize, "el_resize");
        take(edit.el_line, "el_line");
        take(edit.el_cursor, "el_cursor");
        take(edit.el_deletestr, "el_deletestr");
        take(edit.el_insertstr, "el_insertstr");
        take(edit.history_init, "history_init");
        take(edit.history_end, "history_end");
        take(edit.history, "history");
        return all;
    }();
    return loaded;
}

bool is_directory(const std::string& path) {
    struct ::stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directories whose names start with `start` in the directory `dir` (as typed: empty for the
// working directory), sorted; "." and ".." never, other names starting with "." only when
// `start` does.
std::vector<std::string> directories_starting(const std::string& dir, std::string_view start) {
    std::vector<std::string> names;
    ::DIR* listing = ::opendir(dir.empty() ? "." : dir.c_str());
    if (listing == nullptr) return names;
    while (const ::dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !name.starts_with(start)) continue;
        if (name.starts_with('.') && !start.starts_with('.')) continue;
        if (entry->d_type != DT_DIR && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) {
            continue;
        }
        if (is_directory(dir + std::string(name))) names.emplace_back(name);
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

// Signals while a line is edited. libedit's own handling (EL_SIGNAL) is not used: it sends every
// signal it catches on to the whole process group, the shell script that started the program
// included. The ending ones and a stop (Ctrl-Z) are platform/ending_signals.h's: the terminal
// put back, this process alone ended or stopped; once resumed, the editor's mode is set again
// and read_character redraws the line. A resize is followed at once.
std::atomic<bool> resized{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_resize(int) {
    resized.store(true);
}

// The handler above, for the life of one edited line; a signal the parent ignored stays so.
// Restarting calls, so that the editor's writes never fail for it; the wait for a key is a poll,
// which a signal always interrupts.
class EditingSignals {
  public:
    EditingSignals() {
        struct sigaction action {};
        action.sa_handler = on_resize;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        installed_ = ::sigaction(SIGWINCH, nullptr, &old_) == 0 && old_.sa_handler != SIG_IGN &&
                     ::sigaction(SIGWINCH, &action, nullptr) == 0;
    }
    ~EditingSignals() {
        if (installed_) ::sigaction(SIGWINCH, &old_, nullptr);
    }
    EditingSignals(const EditingSignals&) = delete;
    EditingSignals& operator=(const EditingSignals&) = delete;

  private:
    struct sigaction old_ {};
    bool installed_ = false;
};

// The edit line, its history and the two buffers standing in for standard input and output.
class Editor final : public LineEditor {
  public:
    Editor(std::streambuf* out, std::string_view history_prompt)
        : output_(out), input_(*this), history_prompt_(history_prompt) {}

    ~Editor() override {
        output_.release();
        if (editor_ != nullptr) edit.el_end(editor_);
        if (history_ != nullptr) edit.history_end(history_);
        if (no_history_ != nullptr) edit.history_end(no_history_);
    }

    bool open() {
        editor_ = edit.el_init("linecount", stdin, stdout, stderr);
        history_ = edit.history_init();
        no_history_ = edit.history_init();
        if (editor_ == nullptr || history_ == nullptr || no_history_ == nullptr) return false;
        HistEvent event;
        edit.history(history_, &event, H_SETSIZE, static_cast<int>(history_lines));
        edit.history(history_, &event, H_SETUNIQUE, 1);
        edit.el_set(editor_, EL_CLIENTDATA, static_cast<void*>(this));
        edit.el_set(editor_, EL_EDITOR, "emacs");
        // Signals are EditingSignals' (above), keys read_character's, which follows them.
        edit.el_set(editor_, EL_SIGNAL, 0);
        edit.el_set(editor_, EL_GETCFN, &Editor::read_character);
        edit.el_set(editor_, EL_PROMPT, &Editor::prompt_of);
        // The wide form: the narrow one copies the names and never frees them.
        edit.el_wset(editor_, EL_ADDFN, L"lc-complete", L"complete a directory name",
                     &Editor::complete);
        edit.el_wset(editor_, EL_ADDFN, L"lc-end-or-delete", L"end of input on an empty line",
                     &Editor::end_or_delete);
        static const char* const bindings[][2] = {
            {"^I", "lc-complete"},
            {"^D", "lc-end-or-delete"},
            {"^W", "ed-delete-prev-word"},
            {"^U", "vi-kill-line-prev"},
            {"\\e[H", "ed-move-to-beg"},
            {"\\e[F", "ed-move-to-end"},
            {"\\eOH", "ed-move-to-beg"},
            {"\\eOF", "ed-move-to-end"},
            {"\\e[1~", "ed-move-to-beg"},
            {"\\e[4~", "ed-move-to-end"},
            {"\\e[7~", "ed-move-to-beg"},
            {"\\e[8~", "ed-move-to-end"},
            {"\\e[3~", "ed-delete-next-char"},
            {"\\e[1;5D", "ed-prev-word"},
            {"\\e[1;5C", "em-next-word"},
        };
        for (const auto& binding : bindings) {
            edit.el_set(editor_, EL_BIND, binding[0], binding[1], nullptr);
        }
        return true;
    }

    std::streambuf* input() override { return &input_; }
    std::streambuf* output() override { return &output_; }
    void stop() override {
        output_.release();
        editing_ = false;
    }

  private:
    // Standard output with its unfinished line held back.
    class HeldOutput : public std::streambuf {
      public:
        explicit HeldOutput(std::streambuf* out) : out_(out) {}

        // The held text, which the caller is to show; nothing is held afterwards.
        std::string take() {
            std::string text;
            text.swap(held_);
            return text;
        }
        // Writes what is held; from now on nothing is.
        void release() {
            holding_ = false;
            if (!held_.empty())
                out_->sputn(held_.data(), static_cast<std::streamsize>(held_.size()));
            held_.clear();
            out_->pubsync();
        }

      protected:
        int_type overflow(int_type c) override {
            if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
            char ch = traits_type::to_char_type(c);
            return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
        }
        std::streamsize xsputn(const char* text, std::streamsize size) override {
            if (!holding_) return out_->sputn(text, size);
            std::string_view part(text, static_cast<std::size_t>(size));
            std::size_t newline = part.rfind('\n');
            if (newline == std::string_view::npos) {
                held_.append(part);
                return size;
            }
            auto through = static_cast<std::streamsize>(newline + 1);
            if (!held_.empty()) {
                auto held = static_cast<std::streamsize>(held_.size());
                if (out_->sputn(held_.data(), held) != held) return 0;
                held_.clear();
            }
            if (out_->sputn(text, through) != through) return 0;
            held_.assign(part.substr(newline + 1));
            return size;
        }
        int sync() override { return out_->pubsync(); }

      private:
        std::streambuf* out_;
        std::string held_;
        bool holding_ = true;
    };

    // Standard input: one edited line at a time, then, once stopped, bytes as they come.
    class EditedInput : public std::streambuf {
      public:
        explicit EditedInput(Editor& editor) : editor_(editor) {}

      protected:
        int_type underflow() override {
            if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
            bool got = editor_.editing_ ? editor_.edit_line(line_) : read_raw(line_);
            if (!got) return traits_type::eof();
            setg(line_.data(), line_.data(), line_.data() + line_.size());
            return traits_type::to_int_type(*gptr());
        }

      private:
        static bool read_raw(std::string& line) {
            char bytes[256];
            for (;;) {
                ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    // A terminal left non-blocking: waited on until a key, as a line is.
                    struct pollfd wanted {
                        STDIN_FILENO, POLLIN, 0
                    };
                    if (::poll(&wanted, 1, -1) >= 0 || errno == EINTR || errno == EAGAIN) continue;
                }
                if (n <= 0) return false;
                line.assign(bytes, static_cast<std::size_t>(n));
                return true;
            }
        }

        Editor& editor_;
        std::string line_;
    };

    // Edits one line into `line` (with its newline), the held output as its prompt. False at the
    // end of input.
    bool edit_line(std::string& line) {
        output_.pubsync();
        prompt_ = output_.take();
        // Any other question (the reset question) takes one letter: no history, no completion.
        edit.el_set(editor_, EL_HIST, edit.history, at_history_prompt() ? history_ : no_history_);
        int count = 0;
        const char* text = nullptr;
        {
            // The terminal as it is now is what a signal puts back; libedit sets its own, which
            // read_character keeps for a resumption.
            platform::KeptTerminal kept;
            kept_ = &kept;
            mode_kept_ = false;
            // Only a resumption while the line is edited redraws it: one before (a stop while a
            // file counted) comes before el_gets shows the prompt, which would then show twice.
            resumed_ = platform::resumptions();
            EditingSignals signals;
            platform::output_line_open(true);  // the prompt, which el_gets shows
            text = edit.el_gets(editor_, &count);
            kept_ = nullptr;
        }
        // A line ends with its newline shown; the end of input leaves the cursor after the prompt.
        platform::output_line_open(text == nullptr || count <= 0);
        if (text == nullptr || count <= 0) return false;
        line.assign(text, static_cast<std::size_t>(count));
        remember(line);
        return true;
    }

    bool at_history_prompt() const { return prompt_ == history_prompt_; }

    // Adds a line typed at the history prompt to the run's history (kept in memory only).
    void remember(std::string line) {
        if (!at_history_prompt()) return;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (line.empty() || line.find('\0') != std::string::npos) return;
        HistEvent event;
        edit.history(history_, &event, H_ENTER, line.c_str());
    }

    static Editor& of(EditLine* editor) {
        void* self = nullptr;
        edit.el_get(editor, EL_CLIENTDATA, &self);
        return *static_cast<Editor*>(self);
    }

    static char* prompt_of(EditLine* editor) { return of(editor).prompt_.data(); }

    // Reads one character from the terminal into `c`, in the editor's settings (libedit has set
    // them before it asks), following a resumption or a resize that comes while it waits.
    // Returns 1, 0 at the end of input, or -1 on an error (errno set). Bytes that are no
    // character in the locale are passed over.
    static int read_character(EditLine* editor, wchar_t* c) {
        Editor& self = of(editor);
        if (!self.mode_kept_ && self.kept_ != nullptr) {
            self.kept_->keep_mode();
            self.mode_kept_ = true;
        }
        char bytes[MB_LEN_MAX];
        std::size_t have = 0;
        // A stop, a resumption or a resize is held back from the look at what came until the wait
        // begins, which lets it in: one that came just after the look would otherwise leave the
        // wait asleep, the line not shown again, until the next key.
        sigset_t held;
        sigemptyset(&held);
        for (int sig : {SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&held, sig);
        for (;;) {
            sigset_t waiting;
            ::pthread_sigmask(SIG_BLOCK, &held, &waiting);
            if (resized.exchange(false)) edit.el_resize(editor);
            if (unsigned long resumed = platform::resumptions(); resumed != self.resumed_) {
                self.resumed_ = resumed;
                edit.el_set(editor, EL_REFRESH);
            }
            pollfd ready{STDIN_FILENO, POLLIN, 0};
            const int polled = ::ppoll(&ready, 1, nullptr, &waiting);
            const int poll_error = errno;
            ::pthread_sigmask(SIG_SETMASK, &waiting, nullptr);
            if (polled < 0) {
                if (poll_error == EINTR) continue;
                *c = L'\0';
                errno = poll_error;
                return -1;
            }
            ssize_t n = ::read(STDIN_FILENO, bytes + have, 1);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                *c = L'\0';
                return n == 0 ? 0 : -1;
            }
            ++have;
            std::mbstate_t state{};
            std::size_t used = std::mbrtowc(c, bytes, have, &state);
            if (used == static_cast<std::size_t>(-2) && have < sizeof bytes) continue;
            if (used <= have) return 1;
            // Not a character: what came before the last byte goes, the last may start one.
            bytes[0] = bytes[have - 1];
            have = 0;
            state = {};
            used = std::mbrtowc(c, bytes, 1, &state);
            if (used <= 1) return 1;
            if (used == static_cast<std::size_t>(-2)) have = 1;
        }
    }

    // Ctrl-D: the end of input on an empty line, else deletes the character under the cursor.
    static unsigned char end_or_delete(EditLine* editor, int) {
        const LineInfo* line = edit.el_line(editor);
        if (line->buffer == line->lastchar) return CC_EOF;
        if (line->cursor == line->lastchar) return CC_NORM;
        edit.el_cursor(editor, 1);
        edit.el_deletestr(editor, 1);
        return CC_REFRESH;
    }

    // Tab: completes the directory name before the cursor, taken literally (blanks and all) as
    // the dialogue takes it; with several candidates and nothing more in common, lists them.
    static unsigned char complete(EditLine* editor, int) {
        if (!of(editor).at_history_prompt()) return CC_NORM;
        const LineInfo* line = edit.el_line(editor);
        std::string typed(line->buffer, line->cursor);
        std::size_t slash = typed.rfind('/');
        std::string dir = slash == std::string::npos ? std::string() : typed.substr(0, slash + 1);
        std::string start = typed.substr(dir.size());
        std::vector<std::string> names = directories_starting(dir, start);
        if (names.empty()) return CC_ERROR;
        std::size_t common = names.front().size();
        for (const std::string& name : names) {
            common = std::min(common, static_cast<std::size_t>(
                                          std::mismatch(name.begin(), name.end(),
                                                        names.front().begin(), names.front().end())
                                              .first -
                                          name.begin()));
        }
        if (common > start.size()) {
            std::string more = names.front().substr(start.size(), common - start.size());
            return edit.el_insertstr(editor, more.c_str()) == 0 ? CC_REFRESH : CC_ERROR;
        }
        if (names.size() == 1) {
            // A whole name already: Tab again goes into it.
            return edit.el_insertstr(editor, "/") == 0 ? CC_REFRESH : CC_ERROR;
        }
        std::string listing = "\n";
        for (const std::string& name : names) {
            for (char c : name)
                listing += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
            listing += "  ";
        }
        listing += '\n';
        std::fwrite(listing.data(), 1, listing.size(), stdout);
        std::fflush(stdout);
        return CC_REDISPLAY;
    }

    HeldOutput output_;
    EditedInput input_;
    std::string history_prompt_;
    std::string prompt_;
    EditLine* editor_ = nullptr;
    History* history_ = nullptr;
    History* no_history_ = nullptr;           // stays empty
    platform::KeptTerminal* kept_ = nullptr;  // while a line is edited
    bool mode_kept_ = false;                  // the editor's mode, for a resumption
    unsigned long resumed_ = platform::resumptions();
    bool editing_ = true;
};

// Characters as the terminal's locale has them; where that is the plain ASCII C locale, UTF-8,
// as nearly every terminal today is (the editor would drop bytes it cannot decode).
void choose_characters() {
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(::nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
}

}  // namespace

std::unique_ptr<LineEditor> open_line_editor(std::streambuf* out, std::string_view history_prompt) {
    if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) return nullptr;
    const char* term = std::getenv("TERM");
    if (term == nullptr || term[0] == '\0' || std::strcmp(term, "dumb") == 0) return nullptr;
    if (!load_libedit()) return nullptr;
    choose_characters();
    auto editor = std::make_unique<Editor>(out, history_prompt);
    if (!editor->open()) return nullptr;
    return editor;
}

}  // namespace platform
