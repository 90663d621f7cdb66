/*
 * Checks that a debug string reaches each registered listener until that listener is removed. The
 * listeners capture local vectors by reference, so both are removed before the test ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug/debugapi.h"

namespace platform::debug {
namespace {

TEST(DebugOutputTest, ListenersGetEveryStringUntilRemoved) {
    std::vector<std::string> first;
    std::vector<std::string> second;
    int one = AddListener([&](const char* text) { first.push_back(text); });
    int two = AddListener([&](const char* text) { second.push_back(text); });
    EXPECT_NE(one, two);
    OutputDebugStringA("a\n");
    RemoveListener(one);
    OutputDebugStringA("b");
    // A null string is not delivered, so `second` gains no entry here.
    OutputDebugStringA(nullptr);
    RemoveListener(two);
    OutputDebugStringA("c");
    EXPECT_EQ(first, std::vector<std::string>{"a\n"});
    EXPECT_EQ(second, (std::vector<std::string>{"a\n", "b"}));
}

}  // namespace
}  // namespace platform::debug
