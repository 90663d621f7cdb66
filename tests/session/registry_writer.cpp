// kvo_test_registry_writer KEY NAME=VALUE...: sets text values under HKEY_LOCAL_MACHINE\KEY in the
// hive of $KVO_PREFIX. The setup scripts of the session tests call it to repair an installation.
#include <cstring>
#include <iostream>
#include <string>

#include "registry/winreg.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: kvo_test_registry_writer KEY NAME=VALUE...\n";
        return 2;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, argv[1], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return 1;
    }
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        std::string pair = argv[i];
        std::size_t equals = pair.find('=');
        std::string name = pair.substr(0, equals);
        std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
        if (RegSetValueExA(key, name.c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1)) != ERROR_SUCCESS) {
            status = 1;
        }
    }
    RegCloseKey(key);
    return status;
}
