// Whole files as byte strings, for tests that write a fixture or check what a program wrote:
//     kvo::testing::WriteFileText(dir / "in.reg", text);
//     EXPECT_EQ(kvo::testing::ReadFileText(dir / "out"), "done\n");
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kvo::testing {

// "" when the file cannot be read.
inline std::string ReadFileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Replaces the file's content with text.
inline void WriteFileText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

}  // namespace kvo::testing
