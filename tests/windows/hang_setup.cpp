// A setup program that never ends, for the test of the control's bound on a setup's run: it
// starts a copy of itself as a child, and both write a heartbeat (a growing count) to
// C:\heartbeat-parent.txt and C:\heartbeat-child.txt until they are ended.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

[[noreturn]] void Beat(const char* file) {
    for (unsigned long count = 1;; ++count) {
        if (FILE* out = std::fopen(file, "w")) {
            std::fprintf(out, "%lu\n", count);
            std::fclose(out);
        }
        Sleep(50);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "child") {
        Beat("C:\\heartbeat-child.txt");
    }
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = std::string("\"") + self + "\" child";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
        return 1;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    Beat("C:\\heartbeat-parent.txt");
}
