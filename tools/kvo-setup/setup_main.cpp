// kvo-setup.exe: installs the plug-in DLLs appended to its own file by kvo-service. The control
// runs it only after checking the service's signature over the whole file. Prints what it did;
// exits 0 on success, 1 with the reason on standard error otherwise.
#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "setup_installer.h"
#include "setup_payload.h"

namespace {

// A setup program carries two DLLs of a few megabytes; anything far beyond is not ours.
constexpr DWORD kMaxProgramSize = 256u << 20;

std::string OwnFile() {
    char path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        throw std::runtime_error("Can't find the setup program's own file.");
    }
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error(std::string("Can't read ") + path);
    }
    const DWORD size = GetFileSize(file, nullptr);
    std::string bytes(size == INVALID_FILE_SIZE || size > kMaxProgramSize ? 0 : size, '\0');
    DWORD read = 0;
    const bool complete =
        !bytes.empty() && ReadFile(file, bytes.data(), size, &read, nullptr) && read == size;
    CloseHandle(file);
    if (!complete) {
        throw std::runtime_error(std::string("Can't read ") + path);
    }
    return bytes;
}

}  // namespace

int main() {
    try {
        const std::string image = OwnFile();
        const kvo::SetupPayload payload(image);
        kvo::setup::SetupInstaller::Install(payload);
        for (const auto& file : payload.files()) {
            std::printf("installed %.*s\n", static_cast<int>(file.name.size()), file.name.data());
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kvo-setup: %s\n", error.what());
        return 1;
    }
}
