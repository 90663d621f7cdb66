#include "comparison.h"

#include <gtest/gtest.h>

namespace kvo::analysis {
namespace {

// Read a row as: compared as COMPARAND, is FOUND OP REQUIRED? -> RESULT with SCORE.
struct Case {
    Comparand comparand;
    Operator op;
    const char* found;
    const char* required;
    const char* result;
    int score;
};

TEST(ComparisonTest, ComparesByKind) {
    using enum Comparand;
    using enum Operator;
    const Case cases[] = {
        {kNumber, kGe, "16384", "8192", "Pass", 100},  // plain lower bound
        {kNumber, kGe, "8192", "8192", "Pass", 100},   // ge includes equality
        {kNumber, kGt, "8192", "8192", "Fail", 99},    // gt does not; nearness capped below 100
        {kNumber, kGe, "4096", "8192", "Fail", 50},    // half the memory asked for
        {kNumber, kGe, "900", "10000", "Fail", 9},     // numbers, not text: "900" > "10000" as text
        {kNumber, kLe, "200", "100", "Fail", 50},      // upper bound: required/found
        {kNumber, kGe, "5.9", "5.5", "Pass", 100},     // scores with decimals
        {kNumber, kNe, "100", "100", "Fail", 0},       // equality has no nearness
        {kNumber, kGe, "lots", "1", "Unknown", 0},     // found value is no number
        {kNumber, kGe, "", "1", "Unknown", 0},         // the machine lacks the value
        {kVersion, kGe, "3.10", "3.9", "Pass", 100},   // piece by piece, not as decimals
        {kVersion, kEq, "2", "2.0.0", "Pass", 100},    // missing pieces count as 0
        {kVersion, kLt, "11.0.1", "11.0", "Fail", 0},
        {kVersion, kGe, "115.5.0esr", "100", "Unknown", 0},  // not a dotted number
        {kResolution, kGe, "1920x1080", "1280x720", "Pass", 100},
        {kResolution, kGe, "1920x1080", "1280x1200", "Fail", 90},  // both sides must hold
        {kResolution, kGe, "1024x768", "2048x1536", "Fail", 50},
        {kResolution, kEq, "1920X1080", "1920x1080", "Pass", 100},
        {kResolution, kNe, "1920x1080", "1920x1200", "Pass", 100},  // one side differs
        {kResolution, kGe, "wide", "1x1", "Unknown", 0},
        {kFlag, kEq, "TRUE", "true", "Pass", 100},  // case does not matter
        {kFlag, kEq, "false", "true", "Fail", 0},
        {kFlag, kNe, "false", "true", "Pass", 100},
        {kFlag, kEq, "yes", "true", "Unknown", 0},
        {kText, kContains, "Intel(R) Core(TM) i7", "core", "Pass", 100},
        {kText, kEq, "GenuineIntel", "genuineintel", "Pass", 100},
        {kText, kEq, "AuthenticAMD", "GenuineIntel", "Fail", 0},
        {kText, kNe, "AuthenticAMD", "GenuineIntel", "Pass", 100},
    };
    for (const Case& c : cases) {
        Outcome outcome = Comparison::Compare(c.comparand, c.found, c.op, c.required);
        EXPECT_EQ(outcome.result, c.result) << c.found << " vs " << c.required;
        EXPECT_EQ(outcome.score, c.score) << c.found << " vs " << c.required;
    }
}

struct CheckCase {
    Comparand comparand;
    Operator op;
    const char* required;
    bool accepted;
};

TEST(ComparisonTest, ChecksRequirementsBeforeJudging) {
    using enum Comparand;
    using enum Operator;
    const CheckCase cases[] = {
        {kNumber, kGe, "2048", true},           {kNumber, kGe, "2 GB", false},  // not a number
        {kNumber, kContains, "20", false},  // numbers are not searched
        {kVersion, kGe, "1.2.x", false},    // not dotted numbers
        {kResolution, kGe, "1920*1080", false}, {kFlag, kGe, "true", false},  // yes/no has no order
        {kFlag, kEq, "maybe", false},           {kText, kLt, "abc", false},   // text has no order
        {kText, kContains, "", true},  // every text contains the empty one
    };
    for (const CheckCase& c : cases) {
        EXPECT_EQ(Comparison::Check(c.comparand, c.op, c.required).empty(), c.accepted)
            << c.required;
    }
}

TEST(ComparisonTest, OperatorsAndDefaults) {
    EXPECT_EQ(Comparison::ParseOperator("GE"), Operator::kGe);
    EXPECT_EQ(Comparison::ParseOperator("contains"), Operator::kContains);
    EXPECT_EQ(Comparison::ParseOperator(">="), std::nullopt);
    EXPECT_EQ(Comparison::ComparandOf(KindOf("71063")), Comparand::kNumber);   // ram.size
    EXPECT_EQ(Comparison::ComparandOf(KindOf("71309")), Comparand::kVersion);  // os.csdversion
    EXPECT_EQ(Comparison::ComparandOf(KindOf("71214")),
              Comparand::kResolution);                                      // graphics.resolution
    EXPECT_EQ(Comparison::ComparandOf(KindOf("71264")), Comparand::kFlag);  // os.64bit
    EXPECT_EQ(Comparison::ComparandOf(KindOf("42")), Comparand::kText);     // motherboard.version
    EXPECT_EQ(Comparison::ComparandOf(KindOf("99999")), Comparand::kText);  // not in the table
    EXPECT_EQ(Comparison::DefaultOperator(Comparand::kNumber), Operator::kGe);
    EXPECT_EQ(Comparison::DefaultOperator(Comparand::kText), Operator::kEq);
}

}  // namespace
}  // namespace kvo::analysis
