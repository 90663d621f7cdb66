#include "foundation/log_buf.h"

#include <string>

#include "debug/debugapi.h"

namespace logging {

LogBuf::~LogBuf() {
    LogBuf::sync();
}

// The text goes out as a C string, so a NUL inside it ends what the debugger sees; the rest is
// dropped with the buffer. A flush with nothing written sends nothing.
int LogBuf::sync() {
    std::string text = str();
    if (!text.empty()) {
        OutputDebugStringA(text.c_str());
        str(std::string());
    }
    return 0;
}

}  // namespace logging
