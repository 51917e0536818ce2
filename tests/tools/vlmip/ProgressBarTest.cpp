/*
 * Checks the exact bytes the progress bar writes to a stream, both as plain lines and as a line
 * redrawn in place. Each test passes the terminal flag itself, since a string stream is no
 * terminal, and lets the bar go out of scope before reading the text, so that what its destructor
 * writes is counted too.
 */
#include "ProgressBar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

using vlmip::ProgressBar;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

TEST(ProgressBar, WritesAPlainLinePerStepOffATerminal)
{
    std::ostringstream err;
    {
        ProgressBar bar(err, false, "vlmip", "cine", 3);
        // Steps count from 1, so the last one equals the total and reads 3/3.
        for (std::size_t i = 1; i <= 3; ++i) bar.step(i, "angle " + std::to_string(i * 10));
    }
    EXPECT_EQ(err.str(), "vlmip: cine: 1/3 angle 10\nvlmip: cine: 2/3 angle 20\nvlmip: cine: 3/3 angle 30\n");
    EXPECT_FALSE(ProgressBar::isTerminal(err));
}

TEST(ProgressBar, RedrawsOneLineOnATerminalAndEndsIt)
{
    std::ostringstream err;
    {
        ProgressBar bar(err, true, "vlmip", "cine", 4);
        for (std::size_t i = 1; i <= 4; ++i) bar.step(i, "angle " + std::to_string(i));
        bar.finish();
        bar.finish(); // once is enough
    }
    const std::string text = err.str();
    // The bar has 30 cells and rounds down: step 1 of 4 is 7.5 cells, drawn as 7.
    EXPECT_THAT(text, StartsWith("\rcine [#######.......................]  1/4  angle 1"));
    EXPECT_THAT(text, HasSubstr("\rcine [##############################]  4/4  angle 4\x1b[K\n"));
    EXPECT_THAT(text, EndsWith("\n"));
    // Redraws return with \r alone, so the one newline comes from the first finish(); neither the
    // second call nor the destructor may add another.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(ProgressBar, CountsInPercentOnAndOffATerminal)
{
    std::ostringstream plain, terminal;
    {
        ProgressBar bar(plain, false, "vlmip", "reading", 100, ProgressBar::Count::Percent);
        bar.step(40, "looking through 480 files");
        ProgressBar drawn(terminal, true, "vlmip", "reading", 100, ProgressBar::Count::Percent);
        // Never finished, so the erase code and newline expected below come from the destructor;
        // 50 of 100 fills 15 of the 30 cells.
        drawn.step(50, "decoding 480 images");
    }
    EXPECT_EQ(plain.str(), "vlmip: reading: 40% looking through 480 files\n");
    EXPECT_EQ(terminal.str(), "\rreading [###############...............]  50%  decoding 480 images\x1b[K\n");
}

TEST(ProgressBar, AnUnfinishedBarStillEndsItsLine)
{
    std::ostringstream err;
    {
        ProgressBar bar(err, true, "vlmip", "cine", 10);
        bar.step(1, "angle 0");
    } // a run that stops with an error: its message starts on a line of its own
    EXPECT_THAT(err.str(), EndsWith("\n"));
}

} // namespace
