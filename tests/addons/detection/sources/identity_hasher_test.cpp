#include "sources/identity_hasher.h"

#include <gtest/gtest.h>

namespace kvo::detection {
namespace {

TEST(IdentityHasherTest, HashIsStablePerSaltAndHidesTheValue) {
    IdentityHasher first("installation-1");
    std::string hash = first.Hash("00:1a:2b:3c:4d:5e");

    EXPECT_EQ(hash.size(), 32u);
    EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(hash, IdentityHasher("installation-1").Hash("00:1a:2b:3c:4d:5e"));
    // Another installation cannot match the same address, nor can another address collide.
    EXPECT_NE(hash, IdentityHasher("installation-2").Hash("00:1a:2b:3c:4d:5e"));
    EXPECT_NE(hash, first.Hash("00:1a:2b:3c:4d:5f"));
}

}  // namespace
}  // namespace kvo::detection
