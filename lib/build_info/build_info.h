// What a program says for --version: the release and the commit it was built from, fixed when
// the build was configured. `std::cout << VersionLine("kvo")` prints "kvo 4.0.0.15 (commit
// 1a2b3c)".
#pragma once

#include <string>

namespace kvo::build {

const char* Version();
const char* Commit();  // "unknown" when the build was made without git history
std::string VersionLine(const std::string& program);

}  // namespace kvo::build
