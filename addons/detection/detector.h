// The detection plug-in's state: the settings of the last SetConfig and the buffer that holds
// the last detection text until the next GetSystem.
#pragma once

#include <optional>
#include <string>

#include "config/detection_config.h"

namespace kvo::detection {

class Detector {
  public:
    static Detector& Instance();
    static void ResetForTesting();

    // False when the text is not a configuration document; the earlier settings then stay.
    bool Configure(const char* config);
    // Gathers every source afresh and returns the detection text, kept until the next call.
    const std::string& Detect();

  private:
    std::string root_ = "/";
    std::optional<std::string> salt_;
    std::string text_;
};

}  // namespace kvo::detection
