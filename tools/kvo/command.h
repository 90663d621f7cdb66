// The commands of the kvo host. Each command lives in its own source file and registers itself
// with a static CommandRegistration, so main() needs no list of them.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kvo::tool {

// Options that apply to every command, given before or after the command word.
struct Options {
    bool debug = false;
    std::vector<std::pair<std::string, std::string>> params;  // --param NAME=VALUE, in order
};

using Arguments = std::vector<std::string>;
// Returns the exit status: 0 done, 1 failed (message on standard error).
using CommandFunction = int (*)(const Arguments& args, const Options& options);

struct Command {
    const char* name;
    const char* usage;    // e.g. "reg query KEY [/v NAME]", one line per form
    const char* summary;  // one line for kvo --help
    CommandFunction run;
    const char* details = nullptr;  // more for 'kvo COMMAND --help', after the usage
};

class CommandRegistration {
  public:
    explicit CommandRegistration(const Command& command);
};

const std::vector<Command>& Commands();

// Whether `flag` is among the arguments, taking it out of them so the rest are the operands.
bool TakeFlag(Arguments& args, const std::string& flag);

// Thrown by a command for bad usage: main prints the message and the usage, exit status 2.
class UsageError : public std::runtime_error {
  public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kvo::tool
