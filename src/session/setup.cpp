#include "session/setup.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>

#include "base/utf8_calls.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "guid/combaseapi.h"
#include "guid/guid_text.h"
#include "process/fileapi.h"
#include "process/handleapi.h"
#include "process/jobapi2.h"
#include "process/processthreadsapi.h"
#include "process/shellapi.h"
#include "process/synchapi.h"
#include "session/download.h"
#include "session/registry_text.h"
#include "session/session_limits.h"
#include "session/setup_signature.h"

namespace kvo {

namespace {

constexpr DWORD kTempPathSize = 1000;
constexpr const char* kProgramName = "Kelvora.exe";
constexpr const char* kSignatureSuffix = ".minisig";
constexpr ULONG kStartMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_DDEWAIT | SEE_MASK_FLAG_NO_UI;
// The exit code of a program ended for running too long, as Windows' task manager gives it.
constexpr UINT kEndedExitCode = 1;

std::optional<std::string> TempFolder() {
    char buffer[kTempPathSize] = {};
    DWORD length = GetTempPathUtf8(kTempPathSize, buffer);
    if (length == 0 || length >= kTempPathSize) {
        return std::nullopt;
    }
    return std::string(buffer, length);
}

// A folder of our own for one program, so nobody else can put or change a file in its place.
std::optional<std::string> MakePrivateFolder(const std::string& temp) {
    GUID guid{};
    if (CoCreateGuid(&guid) < 0) {
        return std::nullopt;
    }
    std::string name = platform::guid::GuidToString(guid);
    std::erase_if(name, [](char c) { return c == '{' || c == '}'; });
    std::string folder = temp + "Kelvora-" + name;
    if (!CreateDirectoryUtf8(folder.c_str(), nullptr)) {
        return std::nullopt;
    }
    return folder;
}

bool WriteProgram(const std::string& path, const std::string& program) {
    HANDLE file = CreateFileUtf8(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    bool complete =
        WriteFile(file, program.data(), static_cast<DWORD>(program.size()), &written, nullptr) &&
        written == program.size();
    CloseHandle(file);
    if (!complete) {
        DeleteFileUtf8(path.c_str());
    }
    return complete;
}

// Waits for the program within its bound; one that runs past it is ended with what it started.
void RunAndWait(const std::string& address, const std::string& path,
                std::chrono::milliseconds bound) {
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = kStartMask;
    info.lpVerb = "open";
    info.lpFile = path.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExUtf8(&info) || info.hProcess == nullptr) {
        return;
    }
    // A job ends the programs it started with it. A process that cannot join one (on older
    // Windows one already in a job of the host's) is still ended itself.
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    const bool joined = job != nullptr && AssignProcessToJobObject(job, info.hProcess);
    // Below INFINITE, so a bound of days still ends.
    const DWORD milliseconds =
        static_cast<DWORD>(std::min<std::int64_t>(bound.count(), INFINITE - 1));
    if (WaitForSingleObject(info.hProcess, milliseconds) == WAIT_TIMEOUT) {
        if (joined) {
            TerminateJobObject(job, kEndedExitCode);
        }
        TerminateProcess(info.hProcess, kEndedExitCode);
        KVO_LOG(logging::kErr) << "Setup program " << address << " did not end within "
                               << static_cast<double>(bound.count()) / 1000.0
                               << " s and was ended.";
    }
    if (job != nullptr) {
        CloseHandle(job);
    }
    CloseHandle(info.hProcess);
}

}  // namespace

// A program that fails its check is treated like one that ran and failed: logged, nothing
// changed, and Run still returns true.
bool Setup::Run() {
    std::optional<std::string> temp = TempFolder();
    if (!temp) {
        KVO_LOG(logging::kErr) << "Setup program " << address_
                               << " not run: no temporary folder that only this user can change.";
        return false;
    }
    // The signature comes first: the program is fetched only to be checked against it.
    std::string signature = Download(address_ + kSignatureSuffix, SessionLimits::Document());
    std::string program = Download(address_, SessionLimits::SetupProgram());
    try {
        std::optional<std::string> key = ReadInstallationText("SetupKey");
        if (!key) {
            throw Error("No setup key is installed.");
        }
        SetupSignature::Check(*key, program, signature);
    } catch (const std::exception& error) {
        KVO_LOG(logging::kErr) << "Setup program " << address_ << " not run: " << error.what();
        return true;
    }
    std::optional<std::string> folder = MakePrivateFolder(*temp);
    if (!folder) {
        return false;
    }
    std::string path = *folder + "\\" + kProgramName;
    bool written = WriteProgram(path, program);
    if (written) {
        RunAndWait(address_, path, SessionLimits::SetupWait());
        DeleteFileUtf8(path.c_str());
    }
    RemoveDirectoryUtf8(folder->c_str());
    return written;
}

}  // namespace kvo
