// Formats facts as the detection text: one line of 8 TAB-separated fields per fact (id, group,
// name, index, score, aux, value, detail), each ended by "\n". The score is left to the service.
#pragma once

#include <string>

#include "records/fact.h"

namespace kvo::detection {

class RecordWriter {
  public:
    // Facts with an empty value are left out; TAB, CR, LF and other control bytes inside a field
    // become blanks so that a record always stays one line of 8 fields.
    static std::string Write(const Facts& facts);
};

}  // namespace kvo::detection
