#include "embedded_file.h"

#include <gtest/gtest.h>

namespace kvo::service {
namespace {

constexpr EmbeddedFile kFiles[] = {
    {"index.html", "text/html; charset=utf-8", "<p>index</p>"},
    {"page.js", "text/javascript; charset=utf-8", "run();"},
};

TEST(EmbeddedFileTest, EachFileIsFoundUnderThePrefixAndTheIndexAtThePrefixItself) {
    const struct {
        std::string_view path;
        const char* text;  // null: not found
    } cases[] = {
        {"/site/", "<p>index</p>"},     {"/site/page.js", "run();"},
        {"/site/index.html", nullptr},  {"/site", nullptr},
        {"/site/page.js/", nullptr},    {"/other/page.js", nullptr},
        {"/site/missing.css", nullptr},
    };
    for (const auto& c : cases) {
        const EmbeddedFile* file = EmbeddedFile::Find(kFiles, "/site/", c.path);
        if (c.text == nullptr) {
            EXPECT_EQ(file, nullptr) << c.path;
        } else {
            ASSERT_NE(file, nullptr) << c.path;
            EXPECT_STREQ(file->text, c.text) << c.path;
        }
    }
}

}  // namespace
}  // namespace kvo::service
