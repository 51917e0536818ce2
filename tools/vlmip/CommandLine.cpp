/*
 * Runs a program made of subcommands: it takes the argument list, picks the command, checks its
 * options and turns the outcome into an exit status. run first takes the quiet switch out of the
 * list, then answers requests for help or the version, and only then hands the rest to parse and
 * the parsed result to the command's own function. Usage problems travel as UsageError from parse,
 * the validators or the command up to run, which prints them with the program's prefix. Commands
 * have to be registered with add before run or find can see them.
 */
#include "CommandLine.h"
#include "UsageError.h"

#include <vlCore/Throwable.h>

#include <algorithm>
#include <exception>
#include <new>
#include <sstream>

namespace vlmip {

// The reference points into the values map, so it holds only as long as this object does. A flag
// that was given is stored with an empty text and is therefore found here too.
const std::string& ParsedArguments::get(const std::string& option) const
{
    const auto it = values.find(option);
    if (it == values.end()) throw UsageError("the option " + option + " is needed");
    return it->second;
}

// Returns a copy, because fallback may be a temporary that is gone after the call.
std::string ParsedArguments::getOr(const std::string& option, const std::string& fallback) const
{
    const auto it = values.find(option);
    return it == values.end() ? fallback : it->second;
}

namespace {

// A stream buffer that takes everything and keeps nothing: where --quiet sends notes.
class DiscardingBuffer : public std::streambuf {
protected:
    // not_eof turns even an end-of-file argument into another value, so the stream sees success
    // and does not set its bad bit.
    int overflow(int c) override { return traits_type::not_eof(c); }
    // Claiming that the full count was written keeps the stream in a good state.
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

bool isQuietOption(const std::string& argument) { return argument == "--quiet" || argument == "-q"; }

} // namespace

std::string oneLine(const std::string& message)
{
    std::string line = message;
    // A Windows line break becomes two spaces, since the carriage return and the line feed are
    // replaced separately.
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    return line;
}

CommandLine::CommandLine(std::string program, std::string version, std::string summary)
    : program(std::move(program)), version(std::move(version)), summary(std::move(summary))
{
}

void CommandLine::add(CommandSpec command)
{
    commands.push_back(std::move(command));
}

// The pointer refers to an element of commands, so a later add may invalidate it. With two
// commands of one name the first added wins.
const CommandSpec* CommandLine::find(const std::string& name) const
{
    for (const CommandSpec& c : commands) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

std::string CommandLine::help() const
{
    std::ostringstream text;
    text << program << ": " << summary << "\n\nUsage: " << program << " COMMAND [ARGUMENTS] [OPTIONS]\n\nCommands:\n";
    // The longest name sets the column. As width is at least the size of each name, the unsigned
    // subtraction below cannot wrap.
    std::size_t width = 0;
    for (const CommandSpec& c : commands) width = std::max(width, c.name.size());
    for (const CommandSpec& c : commands) {
        text << "  " << c.name << std::string(width - c.name.size() + 2, ' ') << c.summary << "\n";
    }
    text << "\n'" << program << " COMMAND --help' describes a command. Other options: --help, --version, --quiet\n"
         << "(errors only; before or after COMMAND).\n";
    return text.str();
}

std::string CommandLine::help(const CommandSpec& command) const
{
    std::ostringstream text;
    text << "Usage: " << program << " " << command.name;
    if (!command.arguments.empty()) text << " " << command.arguments;
    if (!command.options.empty()) text << " [OPTIONS]";
    text << "\n\n" << command.description << "\n";
    std::vector<std::string> left;
    // Starting at 10 keeps width above the 7 characters of --quiet and the 6 of --help, whose
    // padding is computed below even when the command has no options. At width 10, --quiet gets 10
    // - 7 + 2 = 5 spaces.
    std::size_t width = 10;
    for (const OptionSpec& o : command.options) {
        left.push_back(o.name + (o.valueName.empty() ? "" : " " + o.valueName));
        width = std::max(width, left.back().size());
    }
    text << "\nOptions:\n";
    for (std::size_t i = 0; i < command.options.size(); ++i) {
        const OptionSpec& o = command.options[i];
        text << "  " << left[i] << std::string(width - left[i].size() + 2, ' ') << o.help
             << (o.required ? " (required)" : "") << "\n";
    }
    text << "  --quiet" << std::string(width - 7 + 2, ' ')
         << (command.printsResult ? "print only the result and errors" : "print only errors") << "\n";
    text << "  --help" << std::string(width - 6 + 2, ' ') << "show this help\n";
    return text.str();
}

// Walks the arguments once, sorting them into positionals and option values, and checks required
// options and the number of positionals only afterwards, when the whole line is known.
ParsedArguments CommandLine::parse(const CommandSpec& command, const std::vector<std::string>& arguments) const
{
    ParsedArguments parsed;
    const std::string seeHelp = " (see '" + program + " " + command.name + " --help')";
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An empty argument or a lone dash counts as positional, and after "--" so does everything
        // else, even when it starts with a dash.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-' || argument == "-") {
            parsed.positionals.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // Only the first equals sign separates, so "--a=b=c" gives the name --a and the value
        // "b=c". Without one, equals is npos and substr takes the whole argument as the name.
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const auto spec = std::find_if(command.options.begin(), command.options.end(),
                                       [&](const OptionSpec& o) { return o.name == name; });
        if (spec == command.options.end()) {
            throw UsageError("'" + command.name + "' has no option " + name + seeHelp);
        }
        std::string value;
        if (spec->valueName.empty()) {
            if (equals != std::string::npos) throw UsageError("the option " + name + " takes no value");
        } else if (equals != std::string::npos) {
            // "--name=" gives an empty value here, which is left to the validator to accept or
            // refuse.
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i]; // taken as it is, even when it starts with '-' ("--pan -10,5")
        } else {
            throw UsageError("the option " + name + " needs a value " + spec->valueName);
        }
        if (parsed.values.count(name) != 0) throw UsageError("the option " + name + " is given twice");
        // The validator runs before the value is stored, so its exception ends parsing at the
        // first bad value. For a flag it would receive an empty text.
        if (spec->validate) spec->validate(name, value);
        parsed.values[name] = value;
    }
    for (const OptionSpec& o : command.options) {
        if (o.required && parsed.values.count(o.name) == 0) {
            throw UsageError("'" + command.name + "' needs the option " + o.name + " " + o.valueName + seeHelp);
        }
    }
    const std::size_t count = parsed.positionals.size();
    if (count < command.minimumPositionals) {
        throw UsageError("'" + command.name + "' needs " + command.arguments + seeHelp);
    }
    // The index maximumPositionals is that of the first surplus argument, and it exists because
    // count is larger. With a maximum of 1 and the arguments a and b, the message names b.
    if (count > command.maximumPositionals) {
        throw UsageError("'" + command.name + "' takes " +
                         (command.maximumPositionals == 0 ? std::string("no arguments")
                                                          : "at most " + std::to_string(command.maximumPositionals) +
                                                                " argument" + (command.maximumPositionals > 1 ? "s" : "")) +
                         ", but '" + parsed.positionals[command.maximumPositionals] + "' is one too many" + seeHelp);
    }
    return parsed;
}

int CommandLine::run(const std::vector<std::string>& given, std::ostream& out, std::ostream& err) const
{
    const std::string prefix = program + ": error: ";
    // --quiet may stand before the command or among its options, not after "--".
    std::vector<std::string> arguments;
    bool quiet = false, optionsEnded = false;
    for (const std::string& a : given) {
        if (!optionsEnded && isQuietOption(a)) {
            quiet = true;
            continue;
        }
        // "--" ends the options only once a command has been taken. In "cine -- --quiet" the last
        // word stays in the list and reaches parse as a positional.
        optionsEnded = optionsEnded || (a == "--" && !arguments.empty());
        arguments.push_back(a);
    }
    // Also reached when --quiet was the only argument. This help goes to the error stream with
    // status 2, as no command was named, while help that was asked for goes to out with 0.
    if (arguments.empty()) {
        err << help();
        return 2;
    }
    const std::string& first = arguments[0];
    if (first == "--help" || first == "-h" || first == "help") {
        if (first == "help" && arguments.size() > 1) {
            if (const CommandSpec* c = find(arguments[1])) {
                out << help(*c);
                return 0;
            }
            err << prefix << "there is no command '" << oneLine(arguments[1]) << "' (see '" << program << " --help')\n";
            return 2;
        }
        out << help();
        return 0;
    }
    if (first == "--version") {
        out << program << " " << version << "\n";
        return 0;
    }
    const CommandSpec* command = find(first);
    if (command == nullptr) {
        err << prefix << "there is no command '" << oneLine(first) << "' (see '" << program << " --help')\n";
        return 2;
    }
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    // Looked for before parsing, so that help appears even when required options or arguments are
    // absent. Words after "--" are positionals and do not count.
    for (const std::string& a : rest) {
        if (a == "--") break;
        if (a == "--help" || a == "-h") {
            out << help(*command);
            return 0;
        }
    }
    // The buffer and its stream are declared outside the try block because context keeps
    // references to the streams while the command runs.
    DiscardingBuffer discarded;
    std::ostream nowhere(&discarded);
    // Both branches are std::ostream lvalues, so context binds to the chosen stream itself. The
    // handlers below write to err directly, which is why errors still appear under --quiet.
    CommandContext context{quiet && !command->printsResult ? nowhere : out, quiet ? nowhere : err, program};
    try {
        const ParsedArguments parsed = parse(*command, rest);
        return command->run(parsed, context);
    } catch (const UsageError& e) {
        err << prefix << oneLine(e.what()) << "\n";
        return 2;
    } catch (const com::velorn::Throwable& e) {
        err << prefix << oneLine(e.getMessage()) << "\n";
        return 1;
    } catch (const std::bad_alloc&) {
        err << prefix << "out of memory\n";
        return 1;
    } catch (const std::exception& e) {
        err << prefix << oneLine(e.what()) << "\n";
        return 1;
    }
}

} // namespace vlmip
