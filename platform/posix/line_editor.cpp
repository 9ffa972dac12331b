// Line editing at a terminal with libedit: shell keys, a history file, Tab completing directories.
#include "platform/line_editor.h"

#include <dirent.h>
#include <fcntl.h>
#include <histedit.h>
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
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
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ending_signals.h"

namespace platform {

namespace {

constexpr std::size_t history_lines = 1000;

// The history file: $XDG_STATE_HOME/linecount/history, else ~/.local/state/linecount/history;
// empty when neither is known (a relative XDG_STATE_HOME is ignored, as the base directory
// rules say).
std::string history_file() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/linecount/history";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return std::string(home) + "/.local/state/linecount/history";
    }
    return {};
}

// Creates the directories above `file` as needed (mode 0700). False when one cannot be made.
bool make_parents(const std::string& file) {
    for (std::size_t slash = file.find('/', 1); slash != std::string::npos;
         slash = file.find('/', slash + 1)) {
        std::string dir = file.substr(0, slash);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// The history file's lines, oldest first: no empty ones, the last history_lines at most. Empty
// when the file cannot be read.
std::vector<std::string> read_history(const std::string& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    if (lines.size() > history_lines) {
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(history_lines));
    }
    return lines;
}

// Replaces the history file by `lines` (mode 0600), through a new file renamed over it so that a
// failure or another run writing at the same time never leaves half a file. Failures are silent.
void write_history(const std::string& file, const std::vector<std::string>& lines) {
    if (!make_parents(file)) return;
    std::string temporary = file + "." + std::to_string(::getpid()) + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    bool written = ::fchmod(fd, 0600) == 0;
    for (std::size_t done = 0; written && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += static_cast<std::size_t>(n);
    }
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) ::unlink(temporary.c_str());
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
// included. The ending ones (SIGINT, SIGQUIT, SIGTERM, SIGHUP) are platform/ending_signals.h's:
// the terminal put back, this process alone ended. A stop (Ctrl-Z) puts the terminal back for
// the shell and stops this process alone; a resumption takes the terminal again and redraws the
// line; a resize is followed at once.
std::atomic<bool> editing_settings_known{false};
struct termios editing_settings;  // the editor's own, written before editing_settings_known is set
std::atomic<bool> resumed{false};
std::atomic<bool> resized{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void take_the_terminal() {
    if (editing_settings_known.load(std::memory_order_acquire)) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &editing_settings);
    }
}

extern "C" void on_resume(int) {
    int saved = errno;
    take_the_terminal();
    resumed.store(true);
    errno = saved;
}

extern "C" void on_resize(int) {
    resized.store(true);
}

extern "C" void on_stop(int sig) {
    int saved = errno;
    platform::put_back_terminal();
    struct sigaction stop {};
    struct sigaction mine {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    ::sigaction(sig, &stop, &mine);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
    ::raise(sig);  // stopped here until resumed
    ::pthread_sigmask(SIG_BLOCK, &own, nullptr);
    ::sigaction(sig, &mine, nullptr);
    take_the_terminal();
    resumed.store(true);
    errno = saved;
}

// The handlers above, for the life of one edited line; a signal the parent ignored stays so.
// Restarting calls, so that the editor's writes never fail for them; the wait for a key is a
// poll, which a signal always interrupts.
class EditingSignals {
  public:
    EditingSignals() {
        editing_settings_known.store(false, std::memory_order_release);
        for (std::size_t i = 0; i < std::size(signals_); ++i) {
            struct sigaction action {};
            action.sa_handler = handlers_[i];
            action.sa_flags = SA_RESTART;
            sigemptyset(&action.sa_mask);
            installed_[i] = ::sigaction(signals_[i], nullptr, &old_[i]) == 0 &&
                            old_[i].sa_handler != SIG_IGN &&
                            ::sigaction(signals_[i], &action, nullptr) == 0;
        }
    }
    ~EditingSignals() {
        for (std::size_t i = 0; i < std::size(signals_); ++i) {
            if (installed_[i]) ::sigaction(signals_[i], &old_[i], nullptr);
        }
        editing_settings_known.store(false, std::memory_order_release);
    }
    EditingSignals(const EditingSignals&) = delete;
    EditingSignals& operator=(const EditingSignals&) = delete;

  private:
    static constexpr int signals_[] = {SIGTSTP, SIGCONT, SIGWINCH};
    static constexpr void (*handlers_[])(int) = {on_stop, on_resume, on_resize};
    struct sigaction old_[std::size(signals_)]{};
    bool installed_[std::size(signals_)]{};
};

// The edit line, its history and the two buffers standing in for standard input and output.
class Editor final : public LineEditor {
  public:
    Editor(std::streambuf* out, std::string_view history_prompt)
        : output_(out), input_(*this), history_prompt_(history_prompt) {}

    ~Editor() override {
        output_.release();
        if (editor_ != nullptr) ::el_end(editor_);
        if (history_ != nullptr) ::history_end(history_);
    }

    bool open() {
        editor_ = ::el_init("linecount", stdin, stdout, stderr);
        history_ = ::history_init();
        if (editor_ == nullptr || history_ == nullptr) return false;
        HistEvent event;
        ::history(history_, &event, H_SETSIZE, static_cast<int>(history_lines));
        ::history(history_, &event, H_SETUNIQUE, 1);
        file_ = history_file();
        if (!file_.empty()) {
            for (const std::string& line : read_history(file_)) {
                ::history(history_, &event, H_ENTER, line.c_str());
            }
        }
        ::el_set(editor_, EL_CLIENTDATA, static_cast<void*>(this));
        ::el_set(editor_, EL_EDITOR, "emacs");
        // Signals are EditingSignals' (above), keys read_character's, which follows them.
        ::el_set(editor_, EL_SIGNAL, 0);
        ::el_set(editor_, EL_GETCFN, &Editor::read_character);
        ::el_set(editor_, EL_PROMPT, &Editor::prompt_of);
        ::el_set(editor_, EL_HIST, ::history, history_);
        // The wide form: the narrow one copies the names and never frees them.
        ::el_wset(editor_, EL_ADDFN, L"lc-complete", L"complete a directory name",
                  &Editor::complete);
        ::el_wset(editor_, EL_ADDFN, L"lc-end-or-delete", L"end of input on an empty line",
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
            ::el_set(editor_, EL_BIND, binding[0], binding[1], nullptr);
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
        int count = 0;
        const char* text = nullptr;
        {
            // The terminal as it is now is what a signal puts back; libedit sets its own.
            platform::KeptTerminal kept;
            EditingSignals signals;
            text = ::el_gets(editor_, &count);
        }
        if (text == nullptr || count <= 0) return false;
        line.assign(text, static_cast<std::size_t>(count));
        remember(line);
        return true;
    }

    // Adds a line typed at the history prompt to the history and its file.
    void remember(std::string line) {
        if (prompt_ != history_prompt_) return;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (line.empty() || line.find('\0') != std::string::npos) return;
        HistEvent event;
        ::history(history_, &event, H_ENTER, line.c_str());
        if (file_.empty()) return;
        // Reread, so that runs side by side all add to the file.
        std::vector<std::string> lines = read_history(file_);
        if (!lines.empty() && lines.back() == line) return;
        lines.push_back(std::move(line));
        if (lines.size() > history_lines) lines.erase(lines.begin());
        write_history(file_, lines);
    }

    static Editor& of(EditLine* editor) {
        void* self = nullptr;
        ::el_get(editor, EL_CLIENTDATA, &self);
        return *static_cast<Editor*>(self);
    }

    static char* prompt_of(EditLine* editor) { return of(editor).prompt_.data(); }

    // Reads one character from the terminal into `c`, in the editor's settings (libedit has set
    // them before it asks), following a resumption or a resize that comes while it waits.
    // Returns 1, 0 at the end of input, or -1 on an error (errno set). Bytes that are no
    // character in the locale are passed over.
    static int read_character(EditLine* editor, wchar_t* c) {
        if (!editing_settings_known.load(std::memory_order_acquire) &&
            ::tcgetattr(STDIN_FILENO, &editing_settings) == 0) {
            editing_settings_known.store(true, std::memory_order_release);
        }
        char bytes[MB_LEN_MAX];
        std::size_t have = 0;
        for (;;) {
            if (resized.exchange(false)) ::el_resize(editor);
            if (resumed.exchange(false)) ::el_set(editor, EL_REFRESH);
            pollfd ready{STDIN_FILENO, POLLIN, 0};
            if (::poll(&ready, 1, -1) < 0) {
                if (errno == EINTR) continue;
                *c = L'\0';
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
        const LineInfo* line = ::el_line(editor);
        if (line->buffer == line->lastchar) return CC_EOF;
        if (line->cursor == line->lastchar) return CC_NORM;
        ::el_cursor(editor, 1);
        ::el_deletestr(editor, 1);
        return CC_REFRESH;
    }

    // Tab: completes the directory name before the cursor, taken literally (blanks and all) as
    // the dialogue takes it; with several candidates and nothing more in common, lists them.
    static unsigned char complete(EditLine* editor, int) {
        const LineInfo* line = ::el_line(editor);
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
            return ::el_insertstr(editor, more.c_str()) == 0 ? CC_REFRESH : CC_ERROR;
        }
        if (names.size() == 1) {
            // A whole name already: Tab again goes into it.
            return ::el_insertstr(editor, "/") == 0 ? CC_REFRESH : CC_ERROR;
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
    std::string file_;
    EditLine* editor_ = nullptr;
    History* history_ = nullptr;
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
    choose_characters();
    auto editor = std::make_unique<Editor>(out, history_prompt);
    if (!editor->open()) return nullptr;
    return editor;
}

}  // namespace platform
