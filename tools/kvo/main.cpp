// kvo: the command-line host of the control. It plays a page's script, registers the module,
// edits the registry and listens to the debug output.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "build_info.h"
#include "command.h"
#include "debug/debugapi.h"

namespace kvo::tool {

namespace {

constexpr const char* kGlobalUsage =
    "usage: kvo [--prefix DIR] [--debug] [--param NAME=VALUE]... COMMAND [ARG]...\n"
    "\n"
    "  --prefix DIR        the platform's state folder (overrides $KVO_PREFIX)\n"
    "  --debug             print the control's debug output on standard error\n"
    "  --param NAME=VALUE  a page parameter handed to the control (repeatable)\n"
    "  -V, --version       print the version and the commit it was built from\n";

// The outcome of Parse. An empty command means that no command word was given, which Run answers
// with the general help.
struct CommandLine {
    std::string command;
    Arguments args;
    Options options;
    bool help = false;
    bool version = false;
};

// Moves the caller's index onto the value, so the loop in Parse does not read it again as a word
// of its own. The next word is taken whatever it looks like, even if it begins with a dash.
std::string TakeValue(int argc, char** argv, int& i, const std::string& option) {
    if (i + 1 >= argc) {
        throw UsageError(option + " needs a value");
    }
    return argv[++i];
}

void AddParam(Options& options, const std::string& text) {
    // Splitting at the first equals sign lets a value contain more of them: a=b=c gives the name a
    // and the value b=c. An empty value is accepted, an empty name is not.
    auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        throw UsageError("--param takes NAME=VALUE, not '" + text + "'");
    }
    options.params.emplace_back(text.substr(0, equals), text.substr(equals + 1));
}

// Global options are recognised on both sides of the command word and never reach the command's
// arguments. Other words starting with a dash are refused before the command but passed on after
// it, where the command reads its own flags. A lone dash is not taken for an option.
CommandLine Parse(int argc, char** argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--prefix") {
            // The final 1 lets the option replace a value already in the environment, so the last
            // --prefix given wins.
            setenv("KVO_PREFIX", TakeValue(argc, argv, i, word).c_str(), 1);
        } else if (word.rfind("--prefix=", 0) == 0) {
            setenv("KVO_PREFIX", word.substr(9).c_str(), 1);
        } else if (word == "--debug") {
            line.options.debug = true;
        } else if (word == "--param") {
            AddParam(line.options, TakeValue(argc, argv, i, word));
        } else if (word.rfind("--param=", 0) == 0) {
            AddParam(line.options, word.substr(8));
        } else if (word == "--help" || word == "-h") {
            // Only noted here, because the command word may still follow and decides which help
            // Run prints.
            line.help = true;
        } else if ((word == "--version" || word == "-V") && line.command.empty()) {
            line.version = true;
        } else if (line.command.empty() && word.size() > 1 && word[0] == '-') {
            throw UsageError("unknown option '" + word + "'");
        } else if (line.command.empty()) {
            line.command = word;
        } else {
            line.args.push_back(word);
        }
    }
    return line;
}

void PrintHelp(std::ostream& out) {
    out << kGlobalUsage << "\ncommands:\n";
    // Commands() returns a reference to the shared list; auto makes a copy, so sorting leaves the
    // registered order alone.
    auto commands = Commands();
    std::sort(commands.begin(), commands.end(),
              [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
    std::size_t width = 0;
    for (const Command& command : commands) {
        width = std::max(width, std::strlen(command.name));
    }
    for (const Command& command : commands) {
        // Pads to the longest name plus two spaces: if that is debugview with 9 letters, get is
        // followed by 9 + 2 - 3 = 8 spaces.
        out << "  " << command.name << std::string(width + 2 - std::strlen(command.name), ' ')
            << command.summary << "\n";
    }
    out << "\n'kvo COMMAND --help' shows a command's usage.\n";
}

std::optional<Command> Find(const std::string& name) {
    for (const Command& command : Commands()) {
        if (name == command.name) {
            return command;
        }
    }
    return std::nullopt;
}

void PrintUsage(const Command& command, std::ostream& out) {
    out << "usage:\n";
    std::string usage = command.usage;
    std::size_t start = 0;
    // A usage text holds one form per line; each gets its own kvo prefix, and a final line feed
    // adds no empty form.
    while (start < usage.size()) {
        std::size_t end = usage.find('\n', start);
        if (end == std::string::npos) {
            end = usage.size();
        }
        out << "  kvo " << usage.substr(start, end - start) << "\n";
        start = end + 1;
    }
}

// Each stage returns as soon as it has settled the call, so --version wins over help, and help for
// a command is printed without running it or checking its arguments. Past those stages the
// command's own status is returned, unless an exception turns it into 2 for bad usage or 1 for
// anything else derived from std::exception.
int Run(int argc, char** argv) {
    CommandLine line;
    try {
        line = Parse(argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "kvo: " << error.what() << "; see 'kvo --help'\n";
        return 2;
    }
    if (line.version) {
        std::cout << build::VersionLine("kvo");
        return 0;
    }
    if (line.command.empty() || line.command == "help") {
        // Help that was asked for goes to standard output with status 0; a missing command shows
        // the same text on standard error with status 2.
        PrintHelp(line.help || line.command == "help" ? std::cout : std::cerr);
        return line.help || line.command == "help" ? 0 : 2;
    }
    std::optional<Command> command = Find(line.command);
    if (!command) {
        std::cerr << "kvo: unknown command '" << line.command << "'; see 'kvo --help'\n";
        return 2;
    }
    if (line.help) {
        std::cout << command->summary << "\n";
        PrintUsage(*command, std::cout);
        if (command->details != nullptr) {
            std::cout << "\n" << command->details;
        }
        return 0;
    }
    if (line.options.debug) {
        // Added before the command runs so that its whole output is heard, and left in place until
        // the process ends.
        platform::debug::AddListener([](const char* text) { std::cerr << text << std::flush; });
    }
    try {
        return command->run(line.args, line.options);
    } catch (const UsageError& error) {
        // The usage first, so the message is the last line a terminal shows.
        PrintUsage(*command, std::cerr);
        std::cerr << "kvo " << command->name << ": " << error.what() << "\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "kvo " << command->name << ": " << error.what() << "\n";
        return 1;
    }
}

}  // namespace

}  // namespace kvo::tool

int main(int argc, char** argv) {
    return kvo::tool::Run(argc, argv);
}
