// The stream buffer behind logging::Log: it keeps the text of the current line in memory and hands
// everything accumulated to OutputDebugStringA as one string at each flush (a synchronisation).
#pragma once

#include <sstream>

namespace logging {

class LogBuf : public std::stringbuf {
  public:
    LogBuf() : std::stringbuf(std::ios_base::in | std::ios_base::out) {}
    ~LogBuf() override;
    LogBuf(const LogBuf&) = delete;
    LogBuf& operator=(const LogBuf&) = delete;

  protected:
    int sync() override;
};

}  // namespace logging
