#include "TerminatingSignals.h"

#include <vlVolumeIO/AtomicOutputFile.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include <signal.h>
#include <unistd.h>

namespace vlmip {

namespace {

// What the handler needs for each signal, made before any signal can arrive: the handler may
// only call async-signal-safe functions, so it writes a ready-made line.
struct Handled {
    int number = 0;
    struct sigaction previous {};
    char line[160] = {};
    std::size_t length = 0;
};

constexpr int kMostSignals = 96;
Handled handled[kMostSignals];
int handledCount = 0;
std::atomic_flag lineWritten = ATOMIC_FLAG_INIT;

// Where the handlers run on the thread that installs them: a fault of the stack running out
// leaves no room on the stack itself for a call, and the process would end without a word.
alignas(16) char alternateStack[64 * 1024];

void useAlternateStack()
{
    stack_t current {};
    // A stack installed before (a sanitizer's) serves as well.
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
    stack_t ours {};
    ours.ss_sp = alternateStack;
    ours.ss_size = sizeof alternateStack;
    ours.ss_flags = 0;
    sigaltstack(&ours, nullptr);
}

const Handled* find(int number)
{
    for (int i = 0; i < handledCount; ++i) {
        if (handled[i].number == number) return &handled[i];
    }
    return nullptr;
}

extern "C" void endOnSignal(int number, siginfo_t* info, void* context)
{
    // Writers still at work on other threads make no new file from here on.
    com::velorn::volumeio::AtomicOutputFile::refuseNewFiles();
    com::velorn::volumeio::AtomicOutputFile::removePendingFilesFromSignalHandler();
    const Handled* entry = find(number);
    if (entry != nullptr && !lineWritten.test_and_set()) {
        // Nothing useful can be done when standard error is gone (SIGPIPE from it, say).
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, entry->line, entry->length);
    }
    if (entry != nullptr && (entry->previous.sa_flags & SA_SIGINFO) != 0 && entry->previous.sa_sigaction != nullptr) {
        entry->previous.sa_sigaction(number, info, context);
        return;
    }
    if (entry != nullptr && entry->previous.sa_handler != SIG_DFL && entry->previous.sa_handler != SIG_IGN) {
        entry->previous.sa_handler(number);
        return;
    }
    // The default action, once this handler returns and the signal is no longer blocked.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(number, &fallback, nullptr);
    raise(number);
}

void describe(Handled& entry, const char* program)
{
    const char* abbreviation = sigabbrev_np(entry.number);
    char name[32];
    if (abbreviation != nullptr) {
        std::snprintf(name, sizeof name, "SIG%s", abbreviation);
    } else if (entry.number >= SIGRTMIN && entry.number <= SIGRTMAX) {
        std::snprintf(name, sizeof name, "SIGRTMIN+%d", entry.number - SIGRTMIN);
    } else {
        std::snprintf(name, sizeof name, "signal %d", entry.number);
    }
    const char* description = sigdescr_np(entry.number);
    // On a terminal the line replaces a progress bar that may hold the cursor.
    const char* lineStart = ::isatty(STDERR_FILENO) == 1 ? "\r\x1b[K" : "";
    const int length = std::snprintf(entry.line, sizeof entry.line, "%s%s: stopped by %s (%s); no unfinished output is left\n",
                                     lineStart, program, name, description != nullptr ? description : "a signal");
    entry.length = length < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(length), sizeof entry.line - 1);
}

} // namespace

void TerminatingSignals::install(const char* program)
{
    int numbers[kMostSignals];
    int count = 0;
    for (int number : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
                       SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS}) {
        numbers[count++] = number;
    }
    for (int number = SIGRTMIN; number <= SIGRTMAX && count < kMostSignals; ++number) numbers[count++] = number;

    for (int i = 0; i < count; ++i) {
        Handled& entry = handled[handledCount];
        entry.number = numbers[i];
        if (sigaction(entry.number, nullptr, &entry.previous) != 0) continue;
        if ((entry.previous.sa_flags & SA_SIGINFO) == 0 && entry.previous.sa_handler == SIG_IGN) continue;
        describe(entry, program);
        ++handledCount;
    }
    useAlternateStack();
    // Every entry is complete before the first handler can run.
    struct sigaction action {};
    action.sa_sigaction = endOnSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < handledCount; ++i) sigaction(handled[i].number, &action, nullptr);
}

} // namespace vlmip
