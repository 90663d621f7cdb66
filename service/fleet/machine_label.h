// An operator's label of a machine as PUT /api/v1/machines/ID/label sends it: a JSON object of
// "name", "notes" and "tags", each optional, within bounds a person's writing fits.
//     FleetLabel label = MachineLabel::Parse(request.body);  // std::invalid_argument when bad
#pragma once

#include <cstddef>
#include <string_view>

#include "fleet_store.h"

namespace kvo::service {

class MachineLabel {
  public:
    static constexpr std::size_t kMostBodyBytes = 16 * 1024;
    static constexpr std::size_t kMostNameCharacters = 100;
    static constexpr std::size_t kMostNotesCharacters = 4000;
    static constexpr std::size_t kMostTags = 20;
    static constexpr std::size_t kMostTagCharacters = 40;

    // Throws std::invalid_argument saying what is wrong. Names and tags are trimmed of spaces;
    // a tag given twice (without regard to ASCII case) is kept once.
    static FleetLabel Parse(std::string_view body);
    // Whether `tag` could be a tag: 1 to kMostTagCharacters of A-Z a-z 0-9 - _ . : /.
    static bool IsTag(std::string_view tag);
};

}  // namespace kvo::service
