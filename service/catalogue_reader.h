// Reads the catalogue files that `kvo-service import` loads and the service ships as its starter
// catalogue: tests.xml (the requirements of each test) and scores.xml (how GPUs, CPUs and
// operating systems score). Both formats are described in service/README.md. A file with a
// mistake is refused as a whole, naming the first mistake.
#pragma once

#include <string>
#include <vector>

#include "storage.h"

namespace kvo::service {

class CatalogueReader {
  public:
    // Both throw std::runtime_error on malformed XML or an entry that breaks the format.
    static std::vector<CatalogueTest> ReadTests(const std::string& text);
    static std::vector<ScoreEntry> ReadScores(const std::string& text);
};

}  // namespace kvo::service
