#include "ProgressBar.h"

#include <iostream>

#include <unistd.h>

namespace vlmip {

ProgressBar::ProgressBar(std::ostream& err, bool terminal, std::string program, std::string task, std::size_t total,
                         Count count)
    : err(err), terminal(terminal), program(std::move(program)), task(std::move(task)), total(total), count(count)
{
}

ProgressBar::~ProgressBar()
{
    // A run that stops with an error still leaves the cursor on a fresh line for its message.
    finish();
}

bool ProgressBar::isTerminal(const std::ostream& stream)
{
    return &stream == &std::cerr && ::isatty(STDERR_FILENO) == 1;
}

void ProgressBar::step(std::size_t done, const std::string& what)
{
    const std::string counted = count == Count::Percent ? std::to_string(total == 0 ? 100 : done * 100 / total) + "%"
                                                        : std::to_string(done) + "/" + std::to_string(total);
    if (!terminal) {
        // In one piece, so that a line of the signal handler never lands inside it.
        err << (program + ": " + task + ": " + counted + " " + what + "\n");
        return;
    }
    // Redrawing costs a write to the terminal; 20 times a second is smooth enough.
    const auto now = std::chrono::steady_clock::now();
    if (open && done < total && now - lastDrawn < std::chrono::milliseconds(50)) return;
    lastDrawn = now;
    const std::size_t filled = total == 0 ? kBarWidth : done * kBarWidth / total;
    err << "\r" << task << " [" << std::string(filled, '#') << std::string(kBarWidth - filled, '.') << "]  " << counted
        << "  " << what << "\x1b[K" << std::flush;
    open = true;
}

void ProgressBar::finish()
{
    if (terminal && open) err << "\n" << std::flush;
    open = false;
}

} // namespace vlmip
