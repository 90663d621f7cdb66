// Feeds arbitrary bytes as a plug-in file to the ELF section reader and the version-block calls,
// and checks that whatever they hand back lies inside what they were given.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "session/library_version.h"
#include "version/elf_section.h"
#include "version/winver.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The initializer of the static runs on the first call only, so one temporary file serves the
// whole process and each input overwrites it. mkstemp creates the file as well as the name; only
// the name is kept, so the descriptor is closed at once.
const std::string& FilePath() {
    static const std::string path = [] {
        char name[] = "/tmp/kvo_version_reader_XXXXXX";
        int fd = mkstemp(name);
        Check(fd >= 0);
        close(fd);
        return std::string(name);
    }();
    return path;
}

void CheckSection(std::string_view image) {
    auto section = platform::elf::ReadSectionFromImage(image, ".kvo_version", 4096);
    if (section) {
        Check(section->size() <= 4096);
        Check(section->empty() || image.find(*section) != std::string_view::npos);
    }
}

void CheckVersionBlock(const std::string& path) {
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    if (size == 0) {
        return;
    }
    std::vector<char> block(size);
    // Once a size was reported for the unchanged file, reading that many bytes must succeed.
    Check(GetFileVersionInfoA(path.c_str(), 0, size, block.data()) == TRUE);
    LPVOID text = nullptr;
    UINT length = 0;
    if (VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\FileVersion", &text, &length)) {
        const char* value = static_cast<const char*>(text);
        // Bounds come first, since the next check reads through the pointer. The length counts the
        // closing NUL: "1.2" has length 4, with the NUL at index 3. A NUL inside the text would
        // make strlen too short and abort.
        Check(value >= block.data() && value + length <= block.data() + block.size());
        Check(length > 0 && value[length - 1] == '\0' && std::strlen(value) + 1 == length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view image(reinterpret_cast<const char*>(data), size);
    CheckSection(image);
    {
        // The inner scope closes the stream, flushing the bytes to disk before the readers below
        // open the file by name.
        std::ofstream file(FilePath(), std::ios::binary | std::ios::trunc);
        file.write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    CheckVersionBlock(FilePath());
    std::string version = kvo::GetFileVersion(FilePath());
    // Tests for either character, a comma or a space, not for the two in sequence.
    Check(version.find_first_of(", ") == std::string::npos);
    return 0;
}
