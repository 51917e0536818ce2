// A program that opens an output and then runs out of stack, as a recursive parser does in a file
// nested deeper than its stack allows, under the tool's own signal handling: the tests check that
// such a run still ends with the tool's one line and leaves no temporary file behind.

#include "TerminatingSignals.h"

#include <vlVolumeIO/AtomicOutputFile.h>

#include <climits>
#include <cstdio>

namespace {

// Each call keeps a page of its own and reads it after the inner call returns, so that no
// compiler can turn the recursion into a loop; the depth never reaches its end.
__attribute__((noinline)) int descend(int depth)
{
    volatile char page[4096];
    page[depth % 4096] = static_cast<char>(depth);
    if (depth == INT_MAX) return page[0];
    return descend(depth + 1) + page[depth % 4096];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    vlmip::TerminatingSignals::install("vlmip");
    com::velorn::volumeio::AtomicOutputFile output(argv[1]);
    output.write("unfinished", 10);
    return descend(0);
}
