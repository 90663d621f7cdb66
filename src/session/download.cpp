#include "session/download.h"

namespace kvo {

std::string Download(const std::string& location, const TransferBounds& bounds,
                     ErrorStatus error_status) {
    std::string bytes;
    NetworkFile(location).Read(bytes, bounds, error_status);
    return bytes;
}

}  // namespace kvo
