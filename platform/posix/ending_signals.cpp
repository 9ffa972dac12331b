// Ending signals on POSIX: the handler erases the status line, puts the terminal back and dies of
// the signal it caught, this process alone.
#include "platform/ending_signals.h"

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <iostream>

namespace platform {

namespace {

constexpr int ending_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// What the handler reads, from whichever thread it runs on: plain words, set without locks.
std::atomic<std::size_t> status_columns{0};
std::atomic<bool> settings_kept{false};
struct termios kept_settings;  // written before settings_kept is set, read after
static_assert(std::atomic<std::size_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

constexpr auto blanks = [] {
    std::array<char, 64> text{};
    text.fill(' ');
    return text;
}();

void write_all(const char* text, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

void erase_status_line() {
    std::size_t columns = status_columns.load(std::memory_order_acquire);
    if (columns == 0) return;
    write_all("\r", 1);
    while (columns > 0) {
        std::size_t part = std::min(columns, blanks.size());
        write_all(blanks.data(), part);
        columns -= part;
    }
    write_all("\r", 1);
}

extern "C" void end_of_signal(int sig) {
    erase_status_line();
    put_back_terminal();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    // Blocked while its handler runs: let it through, so that it ends the process now.
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
    ::raise(sig);
}

}  // namespace

void handle_ending_signals() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    struct sigaction action {};
    action.sa_handler = end_of_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : ending_signals) sigaddset(&action.sa_mask, sig);
    for (int sig : ending_signals) {
        struct sigaction old {};
        // Ignored by the parent (SIGINT for a job in the background): stays so.
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
}

void status_line_shown(std::size_t columns) noexcept {
    status_columns.store(columns, std::memory_order_release);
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
    if (kept_) settings_kept.store(false, std::memory_order_release);
}

void put_back_terminal() noexcept {
    if (settings_kept.load(std::memory_order_acquire)) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &kept_settings);
    }
}

}  // namespace platform
