#pragma once

namespace vlmip {

// The tool's answer to the signals that end a process by default (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, the real-time signals, and the faults SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT, ...): the temporary files of unfinished outputs are removed
// (AtomicOutputFile), one line of the tool's own goes to standard error, and the signal then
// ends the process as it would have, with the same wait status. A signal the process inherited
// as ignored (nohup, for one) stays ignored; a handler already installed (a sanitizer's, say)
// runs after this one. The handlers run on a stack of their own on the thread that installs
// them, so that a stack overflow there (a parser deep in a nested file) ends the same way.
class TerminatingSignals {
public:
    // Installs the handlers; program names the tool in its line. Call once, from main (the
    // thread that reads the inputs), before any output is opened.
    static void install(const char* program);
};

} // namespace vlmip
