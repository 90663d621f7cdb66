/*
 * Reads through a temporary NetworkFile into a local string, returned when Read completes.
 */
#include "session/download.h"

#include "net/network_file.h"

namespace kvo {

std::string Download(const std::string& location, const TransferBounds& bounds) {
    std::string bytes;
    NetworkFile(location).Read(bytes, bounds);
    return bytes;
}

}  // namespace kvo
