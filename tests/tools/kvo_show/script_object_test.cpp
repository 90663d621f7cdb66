#include "script_object.h"

#include <gtest/gtest.h>

namespace kvo::tool {
namespace {

TEST(ScriptObjectTest, ReadsTheControlsNotation) {
    struct Case {
        const char* text;
        const char* json;
    };
    const Case cases[] = {
        {"{'group':[]}", R"({"group":[]})"},                          // empty list
        {"{'a':'1','b':{'c':'x'}}", R"({"a":"1","b":{"c":"x"}})"},    // nesting
        {"{'tests':[\r\n{'id':'t'}]}", R"({"tests":[{"id":"t"}]})"},  // CR LF between pieces
        {"{'d':'Tom\\'s \\\"PC\\\"'}", R"({"d":"Tom's \"PC\""})"},    // escaped quotes
        {"{'d':'a\\\\'}", R"({"d":"a\\"})"},                          // an escaped backslash ends
        {"{'d':'\\\\n'}", R"({"d":"\\n"})"},                          // backslash, then n
        {"{'d':'a\\r\\nb\\tc'}", R"({"d":"a\r\nb\tc"})"},             // control escapes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseScriptObject(c.text), nlohmann::json::parse(c.json)) << c.text;
    }
}

TEST(ScriptObjectTest, RefusesOtherText) {
    const char* const bad[] = {
        "",                 // nothing
        "{'a':'1'",         // unclosed object
        "{'a':'1'} tail",   // text after the end
        "{\"a\":\"1\"}",    // double quotes are not this notation
        "{'a':1}",          // bare numbers neither
        "{'a':'unclosed}",  // unclosed text
    };
    for (const char* text : bad) {
        EXPECT_THROW(ParseScriptObject(text), ScriptObjectError) << text;
    }
}

}  // namespace
}  // namespace kvo::tool
