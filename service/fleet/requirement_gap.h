// How far a machine's value is from a requirement it fails, in words an operator acts on, in
// the value's unit: ram.size 4096 against at least 12288 "needs 8,192 MB more"; cpu.count 2
// against at least 4 "needs 2 more"; os.version 6.1 against 10 "needs 10 or later, has 6.1".
// And what fixes the value (the vocabulary's fix column), from which a failing machine is
// upgradeable (only parts and settings to change) or to be replaced.
#pragma once

#include <kvo/values.h>

#include <string>
#include <string_view>

#include "requirements.h"

namespace kvo::service {

class RequirementGap {
  public:
    static std::string Needs(std::string_view item_id, const analysis::Requirement& requirement,
                             std::string_view found);
    // Ids the vocabulary does not hold count as needing a new machine.
    static kvo_value_fix FixOf(std::string_view item_id);
    // A number with its thousands grouped: 8192 "8,192", 1.5 "1.5".
    static std::string Grouped(double number);
};

}  // namespace kvo::service
