// The one exception type the control raises: a standard exception carrying its fixed message.
#pragma once

#include <stdexcept>
#include <string>

namespace kvo {

class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kvo
