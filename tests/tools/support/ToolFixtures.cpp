/*
 * Runs programs as child processes and reports how they ended. A plain run goes through a shell
 * command line, while the runs to be signalled fork and exec directly, so that the signal reaches
 * the program itself and not a shell. Those build their argument arrays before the fork and hand
 * back the raw wait status, to be read with macros such as WIFSIGNALED.
 */
#include "ToolFixtures.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tool_fixtures {

CommandResult runVlmip(const std::vector<std::string>& arguments)
{
    std::string line = shellQuote(VLMIP_EXECUTABLE);
    for (const std::string& a : arguments) line += " " + shellQuote(a);
    return runCommand(line);
}

// A child that ends before the delay is over stays unreaped until waitpid, so its process id
// cannot have passed to another process when the signal is sent; the status then tells of its own
// exit. Status 127 means that exec failed.
int runVlmipInterrupted(const std::vector<std::string>& arguments, int delayMilliseconds)
{
    std::vector<std::string> words{VLMIP_EXECUTABLE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into words, which must not change from here to the exec.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        ::execv(VLMIP_EXECUTABLE, argv.data());
        ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMilliseconds));
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

SignalledRun runVlmipSignalledAfter(const std::vector<std::string>& arguments, const std::string& cue,
                                    int signalNumber, const std::vector<int>& ignored)
{
    return runSignalledAfter(VLMIP_EXECUTABLE, arguments, cue, signalNumber, ignored);
}

SignalledRun runSignalledAfter(const std::string& program, const std::vector<std::string>& arguments,
                               const std::string& cue, int signalNumber, const std::vector<int>& ignored,
                               const std::vector<std::string>& environment)
{
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // Made before the fork: the child only calls what is safe in a copy of a threaded process.
    std::vector<std::string> entries = environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // The name keeps its "=", so that an added "HOME=/x" replaces "HOME=/root" but leaves
        // "HOMEPAGE=1" alone.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& added : environment) replaced = replaced || added.compare(0, name.size(), name) == 0;
        if (!replaced) entries.push_back(entry);
    }
    // Taken after the last push_back, which could have moved the strings.
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    ::fcntl(pipeEnds[0], F_SETPIPE_SZ, 4096); // the kernel's smallest: one page
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(pipeEnds[1], STDERR_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        // A run ended by a signal such as SIGABRT should leave no core file.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // Blocked and ignored signals stay so across exec, so both the mask and the actions are
        // reset.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s = 1; s < NSIG; ++s) {
            if (s != SIGKILL && s != SIGSTOP) std::signal(s, SIG_DFL);
        }
        // Follows the loop above, which would otherwise undo it.
        for (int s : ignored) std::signal(s, SIG_IGN);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    SignalledRun run;
    char buffer[512];
    bool sent = false;
    // With the parent's write end closed, read returns 0 once the child's side is closed too. If
    // the cue never comes, no signal is sent and the child runs to its own end.
    for (;;) {
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        run.err.append(buffer, static_cast<std::size_t>(got));
        // Searches all the text so far, as a cue may be split between two reads.
        if (!sent && !cue.empty() && run.err.find(cue) != std::string::npos) {
            sent = true;
            // Closing the read end below makes the child's next write raise SIGPIPE, so err stops
            // at what was read up to here.
            if (signalNumber == SIGPIPE) break;
            ::kill(child, signalNumber);
        }
    }
    ::close(pipeEnds[0]);
    ::waitpid(child, &run.status, 0);
    return run;
}

} // namespace tool_fixtures
