/*
 * Keeps the list of commands that CommandRegistration objects fill, and removes flags from
 * argument lists.
 */
#include "command.h"

#include <algorithm>

namespace kvo::tool {

namespace {

std::vector<Command>& Registry() {
    // Built on first use, so static registrations in other files can run in any order.
    static std::vector<Command> commands;
    return commands;
}

}  // namespace

CommandRegistration::CommandRegistration(const Command& command) {
    Registry().push_back(command);
}

const std::vector<Command>& Commands() {
    return Registry();
}

bool TakeFlag(Arguments& args, const std::string& flag) {
    const auto found = std::find(args.begin(), args.end(), flag);
    if (found == args.end()) {
        return false;
    }
    args.erase(found);
    return true;
}

}  // namespace kvo::tool
