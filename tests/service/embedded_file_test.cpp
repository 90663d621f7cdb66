/*
 * Checks the path an embedded file gets under a prefix: its name is appended, except that
 * index.html takes the prefix alone, while index.html.bak, which merely begins with that name,
 * keeps its own.
 */
#include "embedded_file.h"

#include <gtest/gtest.h>

namespace kvo::service {
namespace {

TEST(EmbeddedFileTest, EachFileIsServedUnderThePrefixAndTheIndexAtThePrefixItself) {
    const struct {
        EmbeddedFile file;
        const char* path;
    } cases[] = {
        {{"index.html", "text/html; charset=utf-8", "<p>index</p>"}, "/site/"},
        {{"page.js", "text/javascript; charset=utf-8", "run();"}, "/site/page.js"},
        {{"index.html.bak", "text/plain", ""}, "/site/index.html.bak"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.file.PathUnder("/site/"), c.path) << c.file.name;
    }
}

}  // namespace
}  // namespace kvo::service
