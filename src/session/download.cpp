#include "session/download.h"

#include <cstdint>
#include <vector>

#include "net/network_file.h"

namespace kvo {

std::string Download(const std::string& location) {
    std::vector<std::uint8_t> bytes;
    NetworkFile(location).Read(bytes, 0);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace kvo
