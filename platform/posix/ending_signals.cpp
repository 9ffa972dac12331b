// Ending signals on POSIX: the handler erases the status line, puts the terminal back and dies of
// the signal it caught, this process alone; a stop (Ctrl-Z) puts both right before the process
// stops, and a resumption sets the terminal's mode again.
#include "platform/ending_signals.h"

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <iostream>

namespace platform {

namespace {

// Whether `sig`'s default action ends the process. Those that cannot be caught (SIGKILL, SIGSTOP)
// and the numbers the C library keeps for itself below SIGRTMIN are left out.
bool ends_by_default(int sig) {
    switch (sig) {
        case SIGKILL:
        case SIGSTOP:
        case SIGCHLD:
        case SIGCONT:
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU:
        case SIGURG:
        case SIGWINCH:
            return false;
        default:
            return sig > 0 && (sig < 32 || (sig >= SIGRTMIN && sig <= SIGRTMAX));
    }
}

// What the handlers read, from whichever thread they run on: plain words, set without locks.
std::atomic<std::size_t> status_columns{0};
std::atomic<bool> line_open{false};
std::atomic<bool> settings_kept{false};
struct termios kept_settings;  // written before settings_kept is set, read after
std::atomic<bool> mode_kept{false};
struct termios mode_settings;  // written before mode_kept is set, read after
std::atomic<unsigned long> resumed_times{0};
std::atomic<long long> stopped_nanoseconds{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free &&
              std::atomic<unsigned long>::is_always_lock_free &&
              std::atomic<long long>::is_always_lock_free);

// The steady clock's reading in nanoseconds, as a handler may take it (clock_gettime is
// async-signal-safe; std::chrono's clock is not said to be).
long long steady_nanoseconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

constexpr auto blanks = [] {
    std::array<char, 64> text{};
    text.fill(' ');
    return text;
}();

void write_all(const char* text, std::size_t size, int fd = STDERR_FILENO) {
    while (size > 0) {
        ssize_t n = ::write(fd, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

void write_blanks(std::size_t columns) {
    while (columns > 0) {
        std::size_t part = std::min(columns, blanks.size());
        write_all(blanks.data(), part);
        columns -= part;
    }
}

// Whether the terminal echoed the key that sent `sig` ("^C", "^\", "^Z": two columns, over the
// status line's start, where the cursor rests): a signal from the terminal's own keys, with its
// echo on.
bool key_echoed(int sig, const siginfo_t* info) {
    if (info == nullptr || info->si_code != SI_KERNEL) return false;
    if (sig != SIGINT && sig != SIGQUIT && sig != SIGTSTP) return false;
    struct termios now {};
    if (::tcgetattr(STDERR_FILENO, &now) != 0) return false;
    const tcflag_t echo = ECHO | ECHOCTL;
    return (now.c_lflag & echo) == echo;
}

// Blanks over the status line and the key's echo on it, the cursor left at the line's start.
void erase_status_line(bool echoed) {
    const std::size_t columns = status_columns.load(std::memory_order_acquire);
    if (columns == 0) return;
    const std::size_t echo = echoed ? 2 : 0;
    write_all("\r", 1);
    write_blanks(std::max(columns, echo));
    write_all("\r", 1);
}

// Lets `sig` act as if this process had no handler for it, from inside its handler: its default
// action, then (for a stop, once resumed) this handler `mine` again.
void default_action(int sig, const struct sigaction* mine) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    // Blocked while its handler runs: let it through, so that it acts now.
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
    ::raise(sig);
    ::pthread_sigmask(SIG_BLOCK, &own, nullptr);
    if (mine != nullptr) ::sigaction(sig, mine, nullptr);
}

// Ends standard output's open line at the terminal, if there is one.
void end_open_line() {
    if (line_open.exchange(false) && ::isatty(STDOUT_FILENO) == 1) {
        write_all("\r\n", 2, STDOUT_FILENO);
    }
}

void take_mode_again() {
    if (mode_kept.load(std::memory_order_acquire)) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &mode_settings);
    }
}

extern "C" void end_of_signal(int sig, siginfo_t* info, void*) {
    erase_status_line(key_echoed(sig, info));
    put_back_terminal();
    end_open_line();
    default_action(sig, nullptr);
}

struct sigaction stop_action;  // the handler below, set before it is installed

extern "C" void on_stop(int sig, siginfo_t* info, void*) {
    int saved = errno;
    erase_status_line(key_echoed(sig, info));
    put_back_terminal();
    const long long stopped_at = steady_nanoseconds();
    default_action(sig, &stop_action);  // stopped here until resumed
    stopped_nanoseconds.fetch_add(steady_nanoseconds() - stopped_at);
    // Also where the stop was not made (a process group with no shell above it to resume it).
    take_mode_again();
    errno = saved;
}

extern "C" void on_resume(int) {
    int saved = errno;
    take_mode_again();
    resumed_times.fetch_add(1);
    errno = saved;
}

// Installs `action` for `sig` where it has the default action: a signal the parent left ignored
// stays ignored, and a handler the runtime has (a sanitizer's) stays its own.
void install(int sig, const struct sigaction& action) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) return;
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) return;
    ::sigaction(sig, &action, nullptr);
}

}  // namespace

void handle_ending_signals() {
    // With neither a terminal kept nor a status line shown there is nothing to put right, and the
    // default actions do what the handlers would end in: 110 calls to sigaction saved, 3 % of a
    // run on one small file.
    if (::isatty(STDIN_FILENO) == 0 && ::isatty(STDERR_FILENO) == 0) return;
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    struct sigaction ending {};
    ending.sa_sigaction = end_of_signal;
    ending.sa_flags = SA_SIGINFO;
    sigemptyset(&ending.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (ends_by_default(sig)) sigaddset(&ending.sa_mask, sig);
    }
    sigaddset(&ending.sa_mask, SIGTSTP);
    stop_action = ending;
    stop_action.sa_sigaction = on_stop;
    stop_action.sa_flags = SA_SIGINFO | SA_RESTART;
    struct sigaction resume {};
    resume.sa_handler = on_resume;
    resume.sa_flags = SA_RESTART;
    sigemptyset(&resume.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (ends_by_default(sig)) install(sig, ending);
    }
    install(SIGTSTP, stop_action);
    install(SIGCONT, resume);
}

void status_line_shown(std::size_t columns) noexcept {
    line_open.store(false);
    status_columns.store(columns, std::memory_order_release);
}

void output_line_open(bool open) noexcept {
    line_open.store(open);
}

unsigned long resumptions() noexcept {
    return resumed_times.load();
}

std::chrono::steady_clock::time_point running_clock() noexcept {
    return std::chrono::steady_clock::time_point{} +
           std::chrono::nanoseconds(steady_nanoseconds() - stopped_nanoseconds.load());
}

// The handler runs on the drawing thread itself (the workers block the ending signals): standard
// error as it is.
std::ostream& status_line_stream() {
    return std::cerr;
}

bool write_status_line(const char* text, std::size_t size) noexcept {
    write_all(text, size);
    return true;
}

KeptTerminal::KeptTerminal() {
    handle_ending_signals();
    if (::tcgetattr(STDIN_FILENO, &kept_settings) != 0) return;
    kept_ = true;
    settings_kept.store(true, std::memory_order_release);
}

KeptTerminal::~KeptTerminal() {
    mode_kept.store(false, std::memory_order_release);
    if (kept_) settings_kept.store(false, std::memory_order_release);
}

void KeptTerminal::keep_mode() noexcept {
    if (!kept_) return;
    mode_kept.store(false, std::memory_order_release);
    if (::tcgetattr(STDIN_FILENO, &mode_settings) == 0) {
        mode_kept.store(true, std::memory_order_release);
    }
}

void put_back_terminal() noexcept {
    if (settings_kept.load(std::memory_order_acquire)) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &kept_settings);
    }
}

}  // namespace platform
