/*
 * Offers an ELF file's version section through the Windows version calls. A caller asks for the
 * size, passes a buffer of at least that size to be filled, and then queries values that point
 * into that buffer. The size and fill calls each read the file afresh and share no state, so the
 * block carries all that a query needs.
 */
#include "version/winver.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "version/elf_section.h"

// The version block handed to callers: a magic word, the text's length, then the section's text
// with every line end turned into a NUL so values can be handed out in place, and a final NUL.
namespace {

constexpr char kMagic[4] = {'K', 'V', 'O', 'V'};
constexpr std::size_t kHeaderSize = sizeof kMagic + sizeof(DWORD);
// A version block is a few lines; anything larger is not one of ours.
constexpr std::size_t kMaxVersionSection = std::size_t{64} << 10;

// Text without a single '=' holds no entry and is treated as no version block.
std::optional<std::string> VersionSection(LPCSTR filename) {
    if (filename == nullptr) {
        return std::nullopt;
    }
    auto text = platform::elf::ReadSection(filename, ".kvo_version", kMaxVersionSection);
    if (!text || text->find('=') == std::string::npos) {
        return std::nullopt;
    }
    return text;
}

bool IsLineEnd(char c) {
    return c == '\0' || c == '\n' || c == '\r';
}

}  // namespace

extern "C" {

DWORD GetFileVersionInfoSizeA(LPCSTR filename, LPDWORD handle) {
    if (handle != nullptr) {
        *handle = 0;
    }
    auto text = VersionSection(filename);
    // The header, the text and a final NUL: with a 4-byte DWORD, 20 bytes of text need 8 + 20 + 1
    // = 29.
    return text ? static_cast<DWORD>(kHeaderSize + text->size() + 1) : 0;
}

BOOL GetFileVersionInfoA(LPCSTR filename, DWORD /*handle*/, DWORD len, LPVOID data) {
    auto text = VersionSection(filename);
    // The file may have grown since the size call, so len is checked against the text just read,
    // before anything is written.
    if (!text || data == nullptr || len < kHeaderSize + text->size() + 1) {
        return FALSE;
    }
    std::string& entries = *text;
    // Replaces characters one for one, so the length stays the same. CR LF becomes two NULs, and
    // the empty line between them is skipped by the query.
    std::replace_if(entries.begin(), entries.end(), IsLineEnd, '\0');
    auto* block = static_cast<char*>(data);
    auto length = static_cast<DWORD>(entries.size());
    std::memcpy(block, kMagic, sizeof kMagic);
    std::memcpy(block + sizeof kMagic, &length, sizeof length);
    std::memcpy(block + kHeaderSize, entries.data(), entries.size());
    block[kHeaderSize + entries.size()] = '\0';
    return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, PUINT len) {
    if (block == nullptr || sub_block == nullptr || buffer == nullptr) {
        return FALSE;
    }
    const auto* bytes = static_cast<const char*>(block);
    if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
        return FALSE;
    }
    DWORD length = 0;
    // The block must be complete as GetFileVersionInfoA filled it, because this stored length sets
    // how far the search reads.
    std::memcpy(&length, bytes + sizeof kMagic, sizeof length);
    std::string_view wanted(sub_block);
    if (wanted.starts_with('\\')) {
        wanted.remove_prefix(1);
    }
    std::string_view text(bytes + kHeaderSize, length);
    while (!text.empty()) {
        std::string_view line = text.substr(0, text.find('\0'));
        // The last line may have no NUL inside text, so the step is capped at what remains.
        text.remove_prefix(std::min(text.size(), line.size() + 1));
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos ||
            !platform::ascii::EqualsIgnoringCase(line.substr(0, equals), wanted)) {
            continue;
        }
        std::string_view value = line.substr(equals + 1);
        *buffer = const_cast<char*>(value.data());
        // The NUL after the value is a former line end or the block's final one. "1, 0, 2, 7" has
        // 10 characters and reports 11.
        if (len != nullptr) {
            *len = static_cast<UINT>(value.size() + 1);
        }
        return TRUE;
    }
    return FALSE;
}
}
