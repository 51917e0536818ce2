#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace vlmip {

// Progress of a run of steps on the error stream. On a terminal one line is redrawn in place:
// "cine [##########..........]  36/72  175°"; elsewhere (a file, a pipe, a log) every step
// prints a plain line of its own: "vlmip: cine: 36/72 175°". Counted in percent, the steps of
// 100 show as "36%".
class ProgressBar {
public:
    enum class Count { Steps, Percent };

    ProgressBar(std::ostream& err, bool terminal, std::string program, std::string task, std::size_t total,
                Count count = Count::Steps);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Step done (1 .. total) is complete; what names it ("175°").
    void step(std::size_t done, const std::string& what);
    // Ends the redrawn line, so that what follows starts on a line of its own.
    void finish();

    // Whether a stream is the process's standard error and that is a terminal.
    static bool isTerminal(const std::ostream& stream);

    static constexpr unsigned int kBarWidth = 30;

private:
    std::ostream& err;
    bool terminal;
    bool open = false;
    std::string program;
    std::string task;
    std::size_t total;
    Count count;
    std::chrono::steady_clock::time_point lastDrawn;
};

} // namespace vlmip
