/*
 * Runs SetupSignature::Check on keys and signatures made on the spot and compares the text of the
 * refusal, so a case fails when the wrong check rejects it, not only when none does. Genuine
 * pieces come from MinisignKey, and the helpers alter one part of them while the rest stays well
 * formed. That way an altered input gets past the earlier checks and reaches the one it is meant
 * for. An empty verdict stands for an accepted signature.
 */
#include "session/setup_signature.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>

#include <string>

#include "foundation/error.h"
#include "minisign_key.h"

namespace {

using kvo::SetupSignature;
using kvo::testing::MinisignKey;

const std::string kProgram = "#!/bin/sh\necho installing\n";

// The message of the refusal, or "" when the signature holds.
std::string Verdict(const std::string& key, const std::string& program,
                    const std::string& signature) {
    // Only kvo::Error counts as a refusal; an exception of another type leaves this function and
    // fails the test.
    try {
        SetupSignature::Check(key, program, signature);
        return "";
    } catch (const kvo::Error& error) {
        return error.what();
    }
}

// The public key line of `line` with the key id of `owner`: a forger's key claiming to be ours.
std::string WithKeyId(const std::string& line, const MinisignKey& owner) {
    // A minisign public key is 42 bytes: 2 for the algorithm, 8 for the key id, 32 for the key
    // itself.
    unsigned char forged[42];
    unsigned char genuine[42];
    std::size_t length = 0;
    std::string owner_line = owner.PublicKeyLine();
    EXPECT_EQ(sodium_base642bin(forged, sizeof forged, line.data(), line.size(), nullptr, &length,
                                nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    EXPECT_EQ(sodium_base642bin(genuine, sizeof genuine, owner_line.data(), owner_line.size(),
                                nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    // Bytes 2 to 9 are the id. The algorithm before it and the other key's own bytes after it
    // stay, so the ids match but the signature cannot verify.
    std::copy(genuine + 2, genuine + 10, forged + 2);
    // The length macro counts the closing NUL, so the buffer can be returned as a C string.
    char text[sodium_base64_ENCODED_LEN(42, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, forged, sizeof forged, sodium_base64_VARIANT_ORIGINAL);
    return text;
}

// Replaces the first occurrence of `from` in `text`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    // `from` must occur in `text`: otherwise find gives npos and replace throws std::out_of_range.
    text.replace(text.find(from), from.size(), to);
    return text;
}

// The signature file's line `index` (0-based) with its first base64 character after `skip`
// changed, keeping the base64 valid.
std::string FlipLine(const std::string& signature, int index, std::size_t skip) {
    // Moves to the start of the wanted line. The text needs at least `index` line ends, since npos
    // + 1 wraps to 0 and the search would begin again at the top.
    std::size_t at = 0;
    for (int line = 0; line < index; ++line) {
        at = signature.find('\n', at) + 1;
    }
    std::string changed = signature;
    // 'A' becomes 'B' and anything else becomes 'A', so the character differs from before whatever
    // it was.
    changed[at + skip] = changed[at + skip] == 'A' ? 'B' : 'A';
    return changed;
}

TEST(SetupSignatureTest, AcceptsBothAlgorithmsAndBothKeyForms) {
    MinisignKey key;
    EXPECT_EQ(Verdict(key.PublicKeyLine(), kProgram, key.Sign(kProgram)), "") << "ED, the default";
    EXPECT_EQ(Verdict(key.PublicKeyLine(), kProgram, key.Sign(kProgram, MinisignKey::kLegacy)), "")
        << "Ed, the legacy form";
    EXPECT_EQ(Verdict(key.PublicKeyFile(), kProgram, key.Sign(kProgram)), "")
        << "a whole public key file";
    EXPECT_EQ(Verdict(key.PublicKeyLine(), "", key.Sign("")), "") << "an empty program";
    std::string crlf = Replaced(Replaced(key.Sign(kProgram), "\n", "\r\n"), "\n", "\r\n");
    EXPECT_EQ(Verdict(key.PublicKeyLine() + "\r\n", kProgram, crlf), "") << "CR LF line ends";
}

TEST(SetupSignatureTest, RefusesEveryForgery) {
    MinisignKey key;
    MinisignKey other;
    const std::string signature = key.Sign(kProgram);
    const std::string legacy = key.Sign(kProgram, MinisignKey::kLegacy);
    struct Case {
        const char* pins;
        std::string key;
        std::string program;
        std::string signature;
        const char* verdict;
    };
    const Case cases[] = {
        {"a changed program", key.PublicKeyLine(), kProgram + " ", signature,
         "The setup program does not match its signature."},
        {"a changed program, legacy form", key.PublicKeyLine(), "x" + kProgram, legacy,
         "The setup program does not match its signature."},
        {"signed by another key", key.PublicKeyLine(), kProgram, other.Sign(kProgram),
         "The setup program is signed with another key."},
        {"another key passed off under this key's id", WithKeyId(other.PublicKeyLine(), key),
         kProgram, signature, "The setup program does not match its signature."},
        {"a changed signature", key.PublicKeyLine(), kProgram, FlipLine(signature, 1, 40),
         "The setup program does not match its signature."},
        {"a changed trusted comment", key.PublicKeyLine(), kProgram,
         Replaced(signature, "kvo test setup", "kvo test setuq"),
         "The setup program's trusted comment does not match its signature."},
        {"a changed global signature", key.PublicKeyLine(), kProgram, FlipLine(signature, 3, 10),
         "The setup program's trusted comment does not match its signature."},
        {"an unknown algorithm", key.PublicKeyLine(), kProgram, Replaced(signature, "\nRU", "\nRX"),
         "The setup program's signature uses an unknown algorithm."},
        {"an error page instead of a signature", key.PublicKeyLine(), kProgram,
         "<html><body>404 Not Found</body></html>", "The setup program's signature is malformed."},
        {"no trusted comment line", key.PublicKeyLine(), kProgram,
         Replaced(signature, "trusted comment: ", "comment: "),
         "The setup program's signature is malformed."},
        {"a key that is no minisign key", "RWRubbish", kProgram, signature,
         "The setup key is not a minisign public key."},
        {"an empty key", "", kProgram, signature, "The setup key is not a minisign public key."},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(Verdict(test.key, test.program, test.signature), test.verdict) << test.pins;
    }
}

}  // namespace
