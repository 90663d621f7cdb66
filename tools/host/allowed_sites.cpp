/*
 * Turns the registry's list of origins into a membership test. The value is read whole, cut into
 * entries and passed to the constructor, which stores them normalised; a query is normalised the
 * same way before it is compared. A failed read ends in an empty list, so no site is allowed.
 */
#include "allowed_sites.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "registry/winreg.h"

namespace kvo::bridge {

namespace {

std::string Normalised(std::string origin) {
    while (!origin.empty() && origin.back() == '/') {
        origin.pop_back();
    }
    std::transform(origin.begin(), origin.end(), origin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return origin;
}

// The entries of a REG_MULTI_SZ block: NUL-separated texts ended by an empty one.
std::vector<std::string> MultiStrings(const std::string& block) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = block.find('\0', start);
        // The last text may lack its NUL; it then runs to the end of the block.
        if (end == std::string::npos) {
            end = block.size();
        }
        if (end == start) {
            break;
        }
        entries.push_back(block.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

// Asks for the size first, then for the data; a missing value or one of another type gives an
// empty block.
std::string ReadMultiString(HKEY key, const char* name) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_MULTI_SZ) {
        return {};
    }
    std::string block(size, '\0');
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(block.data()),
                         &size) != ERROR_SUCCESS) {
        return {};
    }
    // The second query stores the byte count it really wrote, so the block is cut to that.
    block.resize(size);
    return block;
}

}  // namespace

AllowedSites AllowedSites::FromRegistry() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\Kelvora", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return AllowedSites({});
    }
    std::string block = ReadMultiString(key, "AllowedSites");
    RegCloseKey(key);
    return AllowedSites(MultiStrings(block));
}

AllowedSites::AllowedSites(std::vector<std::string> origins) {
    for (std::string& origin : origins) {
        origins_.push_back(Normalised(std::move(origin)));
    }
}

bool AllowedSites::Allows(const std::string& origin) const {
    std::string wanted = Normalised(origin);
    return !wanted.empty() && std::find(origins_.begin(), origins_.end(), wanted) != origins_.end();
}

}  // namespace kvo::bridge
