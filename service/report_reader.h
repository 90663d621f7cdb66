// Reads the documents the control reports through LoadXmlDoc (session "s", system "i", test "t")
// into a Report. The control writes values without escaping, so a document is read leniently;
// one that cannot be read at all still becomes a Report holding the whole text.
#pragma once

#include <string>

#include "storage.h"

namespace kvo::service {

class ReportReader {
  public:
    // Throws std::invalid_argument for a type other than s, i and t.
    static Report Read(const std::string& type, const std::string& document);
};

}  // namespace kvo::service
