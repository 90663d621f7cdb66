/*
 * Checks a start request, spawns the file as a child process and reports the outcome in the
 * caller's struct. Each accepted struct first triggers the collection of finished children that
 * have no handle; then the verb, the file and its execute permission are tested before Spawn runs.
 * A started child goes either to a ProcessObject behind hProcess or to the Detached list, and that
 * holder collects its end.
 */
#include "process/shellapi.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/native_path.h"
#include "process/process_object.h"

extern char** environ;

namespace {

constexpr LONG_PTR kStarted = 33;  // any hInstApp above 32 means success

bool IsOpenVerb(LPCSTR verb) {
    if (verb == nullptr || verb[0] == '\0') {
        return true;
    }
    return platform::ascii::EqualsIgnoringCase(verb, "open");
}

// The file itself comes first, as argv[0]. A run of blanks counts as one separator, so "-a  -b"
// adds two arguments, and null parameters add none.
std::vector<std::string> Arguments(const std::string& file, LPCSTR parameters) {
    std::vector<std::string> arguments{file};
    std::istringstream words(parameters == nullptr ? "" : parameters);
    for (std::string word; words >> word;) {
        arguments.push_back(word);
    }
    return arguments;
}

// Processes started without a handle for the caller; collected whenever a new one starts.
class Detached {
  public:
    void Add(pid_t pid) {
        std::lock_guard lock(mutex_);
        pids_.push_back(pid);
    }
    void Collect() {
        std::lock_guard lock(mutex_);
        // waitpid gives 0 while the child runs, which keeps it listed; its id, or -1 for an error,
        // drops it.
        std::erase_if(pids_, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
    }

  private:
    std::mutex mutex_;
    std::vector<pid_t> pids_;
};

Detached& TheDetached() {
    static auto* detached = new Detached;
    return *detached;
}

int Spawn(const std::string& file, const std::vector<std::string>& arguments, LPCSTR directory,
          pid_t& pid) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    // posix_spawn finds the end of the argument list by this null, hence the extra place reserved
    // above.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string folder;
    if (directory != nullptr && directory[0] != '\0') {
        folder = platform::NativePath(directory);
        // Only the child changes folder; the caller's working directory stays as it is.
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    // A group of its own, so TerminateProcess can end the program with all it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Zero makes the child's own id its group id, so kill with the negated pid reaches the group.
    posix_spawnattr_setpgroup(&attributes, 0);
    int error = posix_spawn(&pid, file.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

void Fail(LPSHELLEXECUTEINFOA info, LONG_PTR code) {
    // Windows reports the error as a small number in the handle's place.
    info->hInstApp = reinterpret_cast<HINSTANCE>(code);  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace

extern "C" BOOL ShellExecuteExA(LPSHELLEXECUTEINFOA info) {
    // A struct of another size is left untouched, so hInstApp carries no code in this case.
    if (info == nullptr || info->cbSize != sizeof(SHELLEXECUTEINFOA)) {
        return FALSE;
    }
    // Cleared before the checks, so a failed or detached start leaves no stale handle for the
    // caller to close.
    info->hProcess = nullptr;
    TheDetached().Collect();
    if (!IsOpenVerb(info->lpVerb)) {
        Fail(info, SE_ERR_NOASSOC);
        return FALSE;
    }
    if (info->lpFile == nullptr) {
        Fail(info, SE_ERR_FNF);
        return FALSE;
    }
    std::string file = platform::NativePath(info->lpFile);
    if (access(file.c_str(), F_OK) != 0) {
        Fail(info, SE_ERR_FNF);
        return FALSE;
    }
    pid_t pid = 0;
    // Spawn is skipped when the file is not executable; its own failure gives the same code.
    if (access(file.c_str(), X_OK) != 0 ||
        Spawn(file, Arguments(file, info->lpParameters), info->lpDirectory, pid) != 0) {
        Fail(info, SE_ERR_ACCESSDENIED);
        return FALSE;
    }
    info->hInstApp = reinterpret_cast<HINSTANCE>(kStarted);  // NOLINT(performance-no-int-to-ptr)
    if ((info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0) {
        info->hProcess = platform::process::Register(new platform::process::ProcessObject(pid));
    } else {
        TheDetached().Add(pid);
    }
    return TRUE;
}
