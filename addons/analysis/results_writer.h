// Writes a test evaluation as the test results document: the XML declaration, then "tests"
// holding one "test" with its description, the summary per level and the system items with
// their requirements. Every text is escaped.
#pragma once

#include <string>

#include "test_evaluation.h"

namespace kvo::analysis {

class ResultsWriter {
  public:
    static std::string Write(const TestEvaluation& evaluation);
};

}  // namespace kvo::analysis
