// Why a .reg text was refused: the message starts with the number of the line at fault
// ("line 4: ..."), which line() also gives.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace platform::registry {

class RegParseError : public std::runtime_error {
  public:
    RegParseError(std::size_t line, const std::string& message);
    std::size_t line() const { return line_; }

  private:
    std::size_t line_;
};

}  // namespace platform::registry
