/*
 * Applies a registry script to the registry, or takes it back out. Register and Unregister share
 * Run, which parses the script and hands each key directly under a root to the step it was given;
 * the step recurses through the subkeys. The first failing call ends the run, and what was changed
 * before it stays changed.
 */
#include "com/registrar.h"

#include <cstdlib>
#include <stdexcept>

#include "base/utf8_calls.h"
#include "com/comerror.h"
#include "com/registry_script.h"
#include "registry/winreg.h"

namespace platform::com {

namespace {

using Key = RegistryScript::Key;
using Removal = RegistryScript::Removal;

HKEY RootHandle(const std::string& name) {
    return name == "HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CLASSES_ROOT;
}

// A missing key counts as deleted, so a script can be run again or on an empty registry.
LSTATUS DeleteIfPresent(HKEY parent, const std::string& name) {
    LSTATUS status = RegDeleteTreeA(parent, name.c_str());
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

LSTATUS SetValue(HKEY key, const RegistryScript::Value& value) {
    if (value.type == 'd') {
        // Base 0 takes the radix from the prefix: 0x10 gives 16, 010 gives 8.
        DWORD number = static_cast<DWORD>(std::strtoul(value.data.c_str(), nullptr, 0));
        return RegSetValueExA(key, value.name.c_str(), 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&number), sizeof number);
    }
    return RegSetValueExUtf8(key, value.name.c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(value.data.c_str()),
                             static_cast<DWORD>(value.data.size() + 1));
}

LSTATUS RegisterKey(HKEY parent, const Key& key) {
    if (key.removal == Removal::kDelete) {
        return DeleteIfPresent(parent, key.name);
    }
    if (key.removal == Removal::kForceRemove) {
        if (LSTATUS status = DeleteIfPresent(parent, key.name); status != ERROR_SUCCESS) {
            return status;
        }
    }
    HKEY handle = nullptr;
    // Opens the key when it exists, so without ForceRemove its other values and subkeys survive.
    LSTATUS status = RegCreateKeyExA(parent, key.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    for (const auto& value : key.values) {
        if (status = SetValue(handle, value); status != ERROR_SUCCESS) {
            break;
        }
    }
    // A failed value leaves its error in status, which skips the subkeys but still reaches
    // RegCloseKey.
    for (std::size_t i = 0; status == ERROR_SUCCESS && i < key.subkeys.size(); ++i) {
        status = RegisterKey(handle, key.subkeys[i]);
    }
    RegCloseKey(handle);
    return status;
}

LSTATUS UnregisterKey(HKEY parent, const Key& key) {
    if (key.removal == Removal::kDelete) {
        return ERROR_SUCCESS;
    }
    // The whole tree goes at once, so subkeys marked NoRemove below this key go too.
    if (key.removal != Removal::kNoRemove) {
        return DeleteIfPresent(parent, key.name);
    }
    // A NoRemove key stays with its values; it is opened only to reach the subkeys.
    HKEY handle = nullptr;
    LSTATUS status = RegOpenKeyExA(parent, key.name.c_str(), 0, KEY_ALL_ACCESS, &handle);
    if (status == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (status != ERROR_SUCCESS) {
        return status;
    }
    for (std::size_t i = 0; status == ERROR_SUCCESS && i < key.subkeys.size(); ++i) {
        status = UnregisterKey(handle, key.subkeys[i]);
    }
    RegCloseKey(handle);
    return status;
}

template <typename Step>
HRESULT Run(const std::string& script, const std::map<std::string, std::string>& replacements,
            Step step) {
    RegistryScript parsed;
    // Parsing finishes before the first step, so a script that does not parse leaves the registry
    // untouched.
    try {
        parsed = RegistryScript::Parse(script, replacements);
    } catch (const std::exception&) {
        return DISP_E_EXCEPTION;
    }
    for (const Key& root : parsed.Roots()) {
        for (const Key& key : root.subkeys) {
            if (LSTATUS status = step(RootHandle(root.name), key); status != ERROR_SUCCESS) {
                // Win32 error 5, for example, becomes 0x80070005.
                return HRESULT_FROM_WIN32(status);
            }
        }
    }
    return S_OK;
}

}  // namespace

void Registrar::AddReplacement(const std::string& name, const std::string& value) {
    replacements_[name] = value;
}

HRESULT Registrar::Register(const std::string& script) const {
    return Run(script, replacements_, RegisterKey);
}

HRESULT Registrar::Unregister(const std::string& script) const {
    // The script is expanded anew, so the replacements used to register are needed here as well.
    return Run(script, replacements_, UnregisterKey);
}

}  // namespace platform::com
