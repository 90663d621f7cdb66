// Every source of facts of the platform the plug-in is built for: machine_facts_linux.cpp reads
// the files of a tree, machine_facts_windows.cpp asks the Win32 services.
#pragma once

#include <string>

#include "records/fact.h"

namespace kvo::detection {

// `root` is the tree a Linux build reads ("/" for the live machine; a Windows build has none),
// `salt` keys the hashes of the values that single a person out.
Facts GatherMachine(const std::string& root, const std::string& salt);

}  // namespace kvo::detection
