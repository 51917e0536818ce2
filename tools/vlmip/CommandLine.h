#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace vlmip {

// One option of a command: "--name VALUE", "--name=VALUE", or a flag without a value.
struct OptionSpec {
    std::string name;      // with the dashes: "--angles"
    std::string valueName; // shown in help ("FROM:TO:STEP"); empty for a flag
    std::string help;
    // Checks the value while the command line is parsed, so that a malformed value stops the
    // tool before it does any work; throws UsageError. May be empty.
    std::function<void(const std::string& option, const std::string& value)> validate;
    bool required = false;
};

// The arguments of one command after parsing: positional arguments in order and the options
// that were given. Values are checked by the options' validators but kept as text; the
// commands turn them into numbers with the parsers of OptionValues.h.
class ParsedArguments {
public:
    const std::vector<std::string>& getPositionals() const { return positionals; }
    bool has(const std::string& option) const { return values.count(option) != 0; }
    // The value of an option that has one; throws UsageError when it was not given.
    const std::string& get(const std::string& option) const;
    std::string getOr(const std::string& option, const std::string& fallback) const;

private:
    friend class CommandLine;
    std::vector<std::string> positionals;
    std::map<std::string, std::string> values;
};

// Where a command writes: results to out, notes and progress to err.
struct CommandContext {
    std::ostream& out;
    std::ostream& err;
    std::string program;
};

struct CommandSpec {
    std::string name;
    std::string arguments;   // positional arguments as shown in help: "INPUT", "[INPUT]"
    std::string summary;     // one line for the list of commands
    std::string description; // the paragraph of the command's own help
    unsigned int minimumPositionals = 0;
    unsigned int maximumPositionals = 0;
    std::vector<OptionSpec> options;
    // Returns the exit status. Failures throw: UsageError, or the exceptions of the libraries.
    std::function<int(const ParsedArguments&, CommandContext&)> run;
    // Whether what the command writes to out is its result (info's description, pick's voxel),
    // which --quiet keeps, rather than a report of what it did (files written), which it drops.
    bool printsResult = false;
};

// A program of subcommands: "PROGRAM COMMAND [ARGUMENTS] [OPTIONS]". "--help" (or "-h") after
// a command prints its help, before any command the program's; "--version" prints the
// version. Errors print one line, "PROGRAM: error: MESSAGE", on the error stream; the exit
// status is 2 for a usage error and 1 for a failure of the command. "--quiet" (or "-q"), before
// or after the command, leaves only the errors: notes and progress go nowhere, and so does
// what a command reports on out unless that is its result (CommandSpec::printsResult).
class CommandLine {
public:
    CommandLine(std::string program, std::string version, std::string summary);

    void add(CommandSpec command);

    // Parses the arguments after the program name and runs the command. Catches everything
    // the command throws and reports it as above.
    int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) const;

    // Only parses: throws UsageError as run would report it.
    ParsedArguments parse(const CommandSpec& command, const std::vector<std::string>& arguments) const;

    std::string help() const;
    std::string help(const CommandSpec& command) const;
    const CommandSpec* find(const std::string& name) const;

private:
    std::string program;
    std::string version;
    std::string summary;
    std::vector<CommandSpec> commands;
};

// The message of an exception, on one line (line breaks become spaces).
std::string oneLine(const std::string& message);

} // namespace vlmip
