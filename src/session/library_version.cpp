#include "session/library_version.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/utf8_calls.h"
#include "foundation/log.h"
#include "version/winver.h"

namespace kvo {

namespace {

constexpr const char* kFileVersionPath = "\\StringFileInfo\\040904b0\\FileVersion";
constexpr DWORD kBlockSlack = 50;

// Empty pieces are dropped, so "1..2" gives "1" and "2". The views point into the caller's text,
// which must outlive them.
std::vector<std::string_view> Pieces(std::string_view version) {
    std::vector<std::string_view> pieces;
    while (!version.empty()) {
        std::size_t dot = version.find('.');
        std::string_view piece = version.substr(0, dot);
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        version.remove_prefix(dot == std::string_view::npos ? version.size() : dot + 1);
    }
    return pieces;
}

// An unsigned 32-bit decimal number spanning the whole piece; no sign, no blanks.
std::optional<std::uint32_t> Number(std::string_view piece) {
    std::uint32_t value = 0;
    const char* end = piece.data() + piece.size();
    auto [stop, error] = std::from_chars(piece.data(), end, value);
    // front() needs a non-empty piece, which Pieces guarantees. The stop check rejects "7b", and
    // 4294967296 fails as out of range.
    if (error != std::errc() || stop != end || piece.front() == '-' || piece.front() == '+') {
        return std::nullopt;
    }
    return value;
}

std::string ReadFileVersion(const std::string& path) {
    DWORD size = GetFileVersionInfoSizeUtf8(path.c_str(), nullptr);
    if (size == 0) {
        return {};
    }
    std::vector<char> block(size + kBlockSlack, 0);
    if (!GetFileVersionInfoUtf8(path.c_str(), 0, static_cast<DWORD>(block.size()), block.data())) {
        return {};
    }
    LPVOID text = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), kFileVersionPath, &text, &length) || text == nullptr) {
        return {};
    }
    std::string version(static_cast<const char*>(text));
    std::replace(version.begin(), version.end(), ',', '.');
    std::erase(version, ' ');
    return version;
}

}  // namespace

std::string GetFileVersion(const std::string& path) {
    try {
        return ReadFileVersion(path);
    } catch (...) {
        return {};
    }
}

int CompareVersions(const std::string& installed, const std::string& required) {
    std::vector<std::string_view> have = Pieces(installed);
    std::vector<std::string_view> want = Pieces(required);
    std::size_t common = std::min(have.size(), want.size());
    for (std::size_t i = 0; i < common; ++i) {
        std::optional<std::uint32_t> mine = Number(have[i]);
        std::optional<std::uint32_t> theirs = Number(want[i]);
        if (!mine || !theirs) {
            KVO_LOG(logging::kErr) << "Bad version number(s): " << installed << " or " << required;
            return 0;
        }
        // The first difference decides, by value and not as text: 10 against 9 gives -1, and later
        // pieces are not examined.
        if (*mine != *theirs) {
            return *mine > *theirs ? -1 : +1;
        }
    }
    if (have.size() == want.size()) {
        return 0;
    }
    // Missing pieces do not count as zero: installed "1.0" against required "1.0.0" gives +1,
    // older.
    return have.size() < want.size() ? +1 : -1;
}

bool IsLibraryCurrent(const std::string& path, const std::string& required) {
    // Zero passes too, so a version with a piece that can't be parsed counts as current if no
    // earlier piece differs.
    return CompareVersions(GetFileVersion(path), required) <= 0;
}

}  // namespace kvo
