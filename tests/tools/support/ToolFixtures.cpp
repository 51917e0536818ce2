#include "ToolFixtures.h"

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tool_fixtures {

CommandResult runVlmip(const std::vector<std::string>& arguments)
{
    std::string line = shellQuote(VLMIP_EXECUTABLE);
    for (const std::string& a : arguments) line += " " + shellQuote(a);
    return runCommand(line);
}

int runVlmipInterrupted(const std::vector<std::string>& arguments, int delayMilliseconds)
{
    std::vector<std::string> words{VLMIP_EXECUTABLE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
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

} // namespace tool_fixtures
