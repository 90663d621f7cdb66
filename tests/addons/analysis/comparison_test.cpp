#include "comparison.h"

#include <gtest/gtest.h>

namespace kvo::analysis {
namespace {

struct Case {
    Comparand comparand;
    const char* found;
    Operator op;
    const char* required;
    const char* result;
    int score;
};

TEST(ComparisonTest, ComparesByKind) {
    using enum Comparand;
    using enum Operator;
    const Case cases[] = {
        {kNumber, "16384", kGe, "8192", "Pass", 100},  // plain lower bound
        {kNumber, "8192", kGe, "8192", "Pass", 100},   // ge includes equality
        {kNumber, "8192", kGt, "8192", "Fail", 99},    // gt does not; nearness capped below 100
        {kNumber, "4096", kGe, "8192", "Fail", 50},    // half the memory asked for
        {kNumber, "900", kGe, "10000", "Fail", 9},     // numbers, not text: "900" > "10000" as text
        {kNumber, "200", kLe, "100", "Fail", 50},      // upper bound: required/found
        {kNumber, "5.9", kGe, "5.5", "Pass", 100},     // scores with decimals
        {kNumber, "100", kNe, "100", "Fail", 0},       // equality has no nearness
        {kNumber, "lots", kGe, "1", "Unknown", 0},     // found value is no number
        {kNumber, "", kGe, "1", "Unknown", 0},         // the machine lacks the value
        {kVersion, "3.10", kGe, "3.9", "Pass", 100},   // piece by piece, not as decimals
        {kVersion, "2", kEq, "2.0.0", "Pass", 100},    // missing pieces count as 0
        {kVersion, "11.0.1", kLt, "11.0", "Fail", 0},
        {kVersion, "115.5.0esr", kGe, "100", "Unknown", 0},  // not a dotted number
        {kResolution, "1920x1080", kGe, "1280x720", "Pass", 100},
        {kResolution, "1920x1080", kGe, "1280x1200", "Fail", 90},  // both sides must hold
        {kResolution, "1024x768", kGe, "2048x1536", "Fail", 50},
        {kResolution, "1920X1080", kEq, "1920x1080", "Pass", 100},
        {kResolution, "1920x1080", kNe, "1920x1200", "Pass", 100},  // one side differs
        {kResolution, "wide", kGe, "1x1", "Unknown", 0},
        {kFlag, "TRUE", kEq, "true", "Pass", 100},  // case does not matter
        {kFlag, "false", kEq, "true", "Fail", 0},
        {kFlag, "false", kNe, "true", "Pass", 100},
        {kFlag, "yes", kEq, "true", "Unknown", 0},
        {kText, "Intel(R) Core(TM) i7", kContains, "core", "Pass", 100},
        {kText, "GenuineIntel", kEq, "genuineintel", "Pass", 100},
        {kText, "AuthenticAMD", kEq, "GenuineIntel", "Fail", 0},
        {kText, "AuthenticAMD", kNe, "GenuineIntel", "Pass", 100},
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
