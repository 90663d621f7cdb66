#include "net/network_file.h"

#include <algorithm>
#include <utility>

#include "foundation/error.h"
#include "inet/wininet.h"
#include "net/internet_handle.h"

namespace kvo {

NetworkFile::NetworkFile() = default;

NetworkFile::NetworkFile(std::string location) : location_(std::move(location)) {}

NetworkFile::~NetworkFile() = default;

void NetworkFile::Read(std::vector<std::uint8_t>& bytes, std::uint32_t limit) {
    bytes.clear();
    InternetHandle session(InternetOpenA("KVO", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!session) {
        throw Error("Can't open Internet connection.");
    }
    const std::string url = "http://" + location_;
    InternetHandle file(
        InternetOpenUrlA(session.get(), url.c_str(), nullptr, 0, INTERNET_FLAG_RELOAD, 0));
    if (!file) {
        throw Error("Can't open URL.");
    }
    std::vector<std::uint8_t> scratch;
    for (;;) {
        DWORD wanted = 0;
        if (!InternetQueryDataAvailable(file.get(), &wanted, 0, 0)) {
            if (bytes.empty()) {
                throw Error("Empty or missing file.");
            }
            break;
        }
        if (limit != 0) {
            if (bytes.size() >= limit) {
                break;
            }
            wanted = std::min<DWORD>(wanted, limit - static_cast<DWORD>(bytes.size()));
        }
        scratch.resize(wanted);
        DWORD delivered = 0;
        if (!InternetReadFile(file.get(), scratch.data(), wanted, &delivered) || delivered == 0) {
            break;
        }
        bytes.insert(bytes.end(), scratch.begin(), scratch.begin() + delivered);
    }
}

}  // namespace kvo
