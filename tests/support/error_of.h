// The message of the kvo::Error a call raises, for tests that check a failure's exact text:
//     EXPECT_EQ(ErrorOf([&] { library.GetTest("<tests/>"); }), "Tests are in error.");
// A call that raises none fails the test and gives "".
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/error.h"

namespace kvo::testing {

template <typename Call>
std::string ErrorOf(Call call) {
    try {
        call();
    } catch (const kvo::Error& error) {
        return error.what();
    }
    ADD_FAILURE() << "no kvo::Error raised";
    return {};
}

}  // namespace kvo::testing
