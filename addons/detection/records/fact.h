// One detected value of one instance, as a source gathers it: the record layer turns a list of
// facts into the detection text.
#pragma once

#include <string>
#include <vector>

#include "records/value_key.h"

namespace kvo::detection {

struct Fact {
    ValueKey key;
    int index = 0;
    std::string value;
    std::string detail;
};

using Facts = std::vector<Fact>;

}  // namespace kvo::detection
