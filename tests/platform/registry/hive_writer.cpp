// A second process for the registry tests. "set KEY PREFIX COUNT" sets PREFIX0..PREFIX<COUNT-1>
// under HKLM\KEY, each holding its own name; "churn KEY" rewrites values of growing size under
// HKLM\KEY until killed. The prefix comes from KVO_PREFIX.
#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "registry/winreg.h"

namespace {

int Set(HKEY key, const std::string& name, const std::string& data) {
    LONG status =
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>(data.size() + 1));
    if (status != ERROR_SUCCESS) {
        std::cerr << "RegSetValueExA " << name << ": " << status << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a churning writer never outlives its test
    std::string mode = argc > 2 ? argv[1] : "";
    HKEY key = nullptr;
    if ((mode != "set" || argc != 5) && (mode != "churn" || argc != 3)) {
        std::cerr << "usage: hive_writer set KEY PREFIX COUNT | churn KEY\n";
        return 2;
    }
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, argv[2], 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        std::cerr << "RegCreateKeyExA failed\n";
        return 1;
    }
    if (mode == "set") {
        int count = std::atoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            std::string name = argv[3] + std::to_string(i);
            if (Set(key, name, name) != 0) {
                return 1;
            }
        }
        return RegCloseKey(key) == ERROR_SUCCESS ? 0 : 1;
    }
    for (unsigned round = 0;; ++round) {
        if (Set(key, "v" + std::to_string(round % 50), std::string(100 + round % 4000, 'x')) != 0) {
            return 1;
        }
    }
}
