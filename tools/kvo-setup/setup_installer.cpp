#include "setup_installer.h"

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <optional>
#include <stdexcept>

#include "foundation/portable.h"

namespace kvo::setup {

namespace {

constexpr const char* kInstallationKey = "software\\Kelvora";
// The machine's own registry view, where the control of either bitness reads the installation.
constexpr REGSAM kMachineView = KEY_WOW64_64KEY;

// Whether this program runs elevated: only then may it write the machine's registry and folder.
// A system that cannot tell (before Vista) is taken at its word, and a refused write says so.
bool IsElevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return true;
    }
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    bool told = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size);
    CloseHandle(token);
    return !told || elevation.TokenIsElevated != 0;
}

// The installation for the machine when elevated, else for this user alone (HKEY_CURRENT_USER
// and the user's local application data), which the control reads when the machine has none.
struct Scope {
    HKEY root;
    int folder;  // CSIDL of the application data folder
};
const Scope& InstallationScope() {
    static const Scope scope = IsElevated() ? Scope{HKEY_LOCAL_MACHINE, CSIDL_COMMON_APPDATA}
                                            : Scope{HKEY_CURRENT_USER, CSIDL_LOCAL_APPDATA};
    return scope;
}

std::string LastError(const std::string& what) {
    return what + " (error " + std::to_string(GetLastError()) + ")";
}

std::optional<std::string> InstalledText(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(InstallationScope().root, kInstallationKey, 0, KEY_READ | kMachineView,
                      &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    char text[MAX_PATH * 2] = {};
    DWORD size = sizeof(text) - 1;
    LSTATUS status = RegGetValueA(key, nullptr, name, RRF_RT_REG_SZ, nullptr, text, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || text[0] == '\0') {
        return std::nullopt;
    }
    return std::string(text);
}

// The machine's shared application data folder (C:\ProgramData on current Windows), or the
// user's local one (AppData\Local) for a per-user installation.
std::string DefaultAppDir() {
    char folder[MAX_PATH] = {};
    if (SHGetFolderPathA(nullptr, InstallationScope().folder, nullptr, SHGFP_TYPE_CURRENT,
                         folder) != S_OK) {
        throw std::runtime_error("No application data folder.");
    }
    return std::string(folder) + "\\Kelvora";
}

void MakeFolder(const std::string& folder) {
    // A folder that exists already is fine, which lets a setup run again. Only the last path
    // component is created, so the parent must exist.
    if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        throw std::runtime_error(LastError("Can't make " + folder));
    }
}

void SetText(HKEY key, const char* name, const std::string& value) {
    // The size stored for REG_SZ includes the terminating zero: a text of 4 characters is written
    // as 5 bytes.
    if (RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1)) != ERROR_SUCCESS) {
        throw std::runtime_error(std::string("Can't write ") + name + " into the registry.");
    }
}

std::string NewComputerId() {
    GUID guid{};
    wchar_t text[40] = {};
    // The text form is 38 characters with its braces, 39 with the terminating zero, so it fits the
    // 40 given. All are ASCII, so narrowing them below loses nothing.
    if (CoCreateGuid(&guid) != S_OK || StringFromGUID2(guid, text, 40) == 0) {
        throw std::runtime_error("Can't make a computer identifier.");
    }
    std::string id;
    for (const wchar_t* c = text; *c != 0; ++c) {
        id += static_cast<char>(*c);
    }
    return id;
}

}  // namespace

void SetupInstaller::Install(const SetupPayload& payload) {
    const bool registers = (payload.flags() & SetupPayload::kRegisters) != 0;
    const std::string lib_dir = LibraryFolder(registers);
    // The 64-bit build installs the 64-bit plug-ins where the 64-bit control loads them.
    const std::string plugin_dir = lib_dir + kPluginFolder;
    if (plugin_dir != lib_dir) {
        MakeFolder(plugin_dir);
    }
    for (const PayloadFile& file : payload.files()) {
        WriteBeside(plugin_dir, file);
    }
    if (registers) {
        Register(InstalledText("AppDir").value_or(DefaultAppDir()), lib_dir);
    }
}

std::string SetupInstaller::LibraryFolder(bool registers) {
    if (!registers) {
        // A plug-in's own setup updates an installation the configuration setup made.
        std::optional<std::string> lib_dir = InstalledText("LibDir");
        if (!lib_dir) {
            throw std::runtime_error("No installation: LibDir is missing from the registry.");
        }
        return *lib_dir;
    }
    // With neither value recorded, this gives C:\ProgramData\Kelvora and its subfolder lib on a
    // usual machine. A recorded LibDir wins even when it lies outside app_dir.
    const std::string app_dir = InstalledText("AppDir").value_or(DefaultAppDir());
    const std::string lib_dir = InstalledText("LibDir").value_or(app_dir + "\\lib");
    MakeFolder(app_dir);
    MakeFolder(lib_dir);
    return lib_dir;
}

void SetupInstaller::WriteBeside(const std::string& folder, const PayloadFile& file) {
    const std::string target = folder + "\\" + std::string(file.name);
    const std::string beside = target + ".new";
    HANDLE out = CreateFileA(beside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        throw std::runtime_error(LastError("Can't write " + beside));
    }
    DWORD written = 0;
    const bool complete =
        WriteFile(out, file.data.data(), static_cast<DWORD>(file.data.size()), &written, nullptr) &&
        written == file.data.size() && FlushFileBuffers(out);
    CloseHandle(out);
    if (!complete || !MoveFileExA(beside.c_str(), target.c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::string message = LastError("Can't install " + target);
        DeleteFileA(beside.c_str());
        throw std::runtime_error(message);
    }
}

void SetupInstaller::Register(const std::string& app_dir, const std::string& lib_dir) {
    HKEY key = nullptr;
    const bool machine = InstallationScope().root == HKEY_LOCAL_MACHINE;
    if (RegCreateKeyExA(InstallationScope().root, kInstallationKey, 0, nullptr, 0,
                        KEY_WRITE | kMachineView, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        throw std::runtime_error(std::string("Can't open ") + (machine ? "HKLM" : "HKCU") +
                                 "\\software\\Kelvora for writing.");
    }
    try {
        SetText(key, "AppDir", app_dir);
        SetText(key, "LibDir", lib_dir);
        if (!InstalledText("run")) {
            SetText(key, "run", NewComputerId());
        }
    } catch (...) {
        RegCloseKey(key);
        throw;
    }
    RegCloseKey(key);
}

}  // namespace kvo::setup
