#include "allowed_sites.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <stdexcept>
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

constexpr const char* kKey = "software\\Kelvora";

std::vector<std::string> RegistryEntries() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return {};
    }
    std::string block = ReadMultiString(key, "AllowedSites");
    RegCloseKey(key);
    return MultiStrings(block);
}

void WriteRegistryEntries(const std::vector<std::string>& entries) {
    std::string block;
    for (const std::string& entry : entries) {
        block += entry + '\0';
    }
    block += '\0';
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        throw std::runtime_error("cannot open HKLM\\software\\Kelvora to write \"AllowedSites\"");
    }
    const LSTATUS status = RegSetValueExA(key, "AllowedSites", 0, REG_MULTI_SZ,
                                          reinterpret_cast<const BYTE*>(block.data()),
                                          static_cast<DWORD>(block.size()));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        throw std::runtime_error("cannot write \"AllowedSites\"");
    }
}

}  // namespace

AllowedSites AllowedSites::FromRegistry() {
    return AllowedSites(RegistryEntries());
}

bool AllowedSites::PromptsFromRegistry() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return true;
    }
    char text[16] = {};
    DWORD size = sizeof text - 1;
    DWORD type = 0;
    const bool read = RegQueryValueExA(key, "PromptSites", nullptr, &type,
                                       reinterpret_cast<LPBYTE>(text), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return !(read && type == REG_SZ && std::string(text) == "0");
}

bool AllowedSites::IsWebOrigin(const std::string& origin) {
    static const std::regex kOrigin(
        R"(https?://(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+)(:[0-9]{1,5})?)");
    return std::regex_match(origin, kOrigin);
}

void AllowedSites::Add(const std::string& origin) {
    std::vector<std::string> entries = RegistryEntries();
    const std::string wanted = Normalised(origin);
    if (std::none_of(entries.begin(), entries.end(),
                     [&](const std::string& entry) { return Normalised(entry) == wanted; })) {
        entries.push_back(origin);
        WriteRegistryEntries(entries);
    }
    AddForNow(origin);
}

void AllowedSites::AddForNow(const std::string& origin) {
    if (!Allows(origin)) {
        origins_.push_back(Normalised(origin));
    }
}

void AllowedSites::Remove(const std::string& origin) {
    const std::string unwanted = Normalised(origin);
    std::vector<std::string> entries = RegistryEntries();
    std::erase_if(entries, [&](const std::string& entry) { return Normalised(entry) == unwanted; });
    WriteRegistryEntries(entries);
    std::erase(origins_, unwanted);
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
