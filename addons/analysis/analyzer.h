// The analysis plug-in's state between its calls: the requirements of the current test, the
// machine's values, and the buffer that holds the last test results document until the next
// GetTest.
#pragma once

#include <optional>
#include <string>

#include "requirements.h"
#include "system_values.h"

namespace kvo::analysis {

class Analyzer {
  public:
    static Analyzer& Instance();
    static void ResetForTesting();

    // False for requirements that cannot be evaluated; the test then fails until the next
    // requirements are set, so stale ones are never judged.
    bool SetRequirements(const char* document);
    // False when the text holds no groups document; the machine then has no values.
    bool SetSystem(const char* document);
    // None while the requirements are bad. A test request that names a test id stands in for
    // requirements without one.
    const std::string* GetTest(const char* request);

  private:
    std::optional<Requirements> requirements_ = Requirements{};
    SystemValues system_;
    std::string results_;
};

}  // namespace kvo::analysis
