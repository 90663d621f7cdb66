// One detected value of the snapshot: one line of the detection text, plus the score identifier
// that the score exchange adds. `id` and `index` are the record's lookup key and never change
// once the record is read; the score exchange rewrites `score` and `cid`.
#pragma once

#include <cstdint>
#include <string>

namespace kvo {

struct ValueRecord {
    const std::string id;
    std::string group;
    std::string name;
    const std::int32_t index = 0;
    std::string score;
    std::string aux;
    std::string value;
    std::string detail;
    std::string cid;
};

}  // namespace kvo
