// One change a .reg text asks for: a key to create ("[KEY]") or delete ("[-KEY]"), a value to
// set ("name"=data) or delete ("name"=-). RegParser reads them; RegParser::Apply carries them out.
#pragma once

#include "registry/key_path.h"
#include "registry/reg_value.h"

namespace platform::registry {

struct RegChange {
    enum class Kind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue };
    Kind kind;
    KeyPath key;
    RegValue value;  // the value to set, or only its name for kDeleteValue
};

}  // namespace platform::registry
