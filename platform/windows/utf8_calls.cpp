#include "base/utf8_calls.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Up to the first NUL, as the narrow calls read their texts; null stays null.
class Wide {
  public:
    explicit Wide(LPCSTR text) : null_(text == nullptr) {
        if (text != nullptr) {
            text_ = Convert(std::string_view(text));
        }
    }
    static std::wstring Convert(std::string_view text) {
        if (text.empty()) {
            return {};
        }
        int length = static_cast<int>(text.size());
        int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(size), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
        return wide;
    }
    LPCWSTR get() const { return null_ ? nullptr : text_.c_str(); }

  private:
    bool null_;
    std::wstring text_;
};

}  // namespace

std::string Utf8FromWideText(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    int length = static_cast<int>(text.size());
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

namespace {

bool IsText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

// Hands bytes to a narrow caller's buffer: the size it needs when it gave none or too little.
LSTATUS Deliver(std::string_view bytes, LPBYTE data, LPDWORD size) {
    DWORD available = size != nullptr ? *size : 0;
    if (size != nullptr) {
        *size = static_cast<DWORD>(bytes.size());
    }
    if (data == nullptr) {
        return ERROR_SUCCESS;
    }
    if (available < bytes.size()) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    return ERROR_SUCCESS;
}

}  // namespace

HMODULE LoadLibraryUtf8(LPCSTR path) {
    return LoadLibraryW(Wide(path).get());
}

DWORD GetFileVersionInfoSizeUtf8(LPCSTR path, LPDWORD handle) {
    return GetFileVersionInfoSizeW(Wide(path).get(), handle);
}

BOOL GetFileVersionInfoUtf8(LPCSTR path, DWORD handle, DWORD size, LPVOID data) {
    return GetFileVersionInfoW(Wide(path).get(), handle, size, data);
}

DWORD GetTempPathUtf8(DWORD size, LPSTR buffer) {
    wchar_t wide[MAX_PATH + 1] = {};
    DWORD length = GetTempPathW(MAX_PATH + 1, wide);
    if (length == 0 || length > MAX_PATH) {
        return 0;
    }
    std::string path = Utf8FromWideText(std::wstring_view(wide, length));
    if (path.size() >= size) {
        return static_cast<DWORD>(path.size() + 1);
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

BOOL CreateDirectoryUtf8(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
    return CreateDirectoryW(Wide(path).get(), security);
}

HANDLE CreateFileUtf8(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                      DWORD disposition, DWORD flags, HANDLE source) {
    return CreateFileW(Wide(path).get(), access, share, security, disposition, flags, source);
}

BOOL DeleteFileUtf8(LPCSTR path) {
    return DeleteFileW(Wide(path).get());
}

BOOL RemoveDirectoryUtf8(LPCSTR path) {
    return RemoveDirectoryW(Wide(path).get());
}

BOOL ShellExecuteExUtf8(SHELLEXECUTEINFOA* info) {
    Wide verb(info->lpVerb);
    Wide file(info->lpFile);
    Wide parameters(info->lpParameters);
    Wide directory(info->lpDirectory);
    SHELLEXECUTEINFOW wide{};
    wide.cbSize = sizeof wide;
    wide.fMask = info->fMask;
    wide.hwnd = info->hwnd;
    wide.lpVerb = verb.get();
    wide.lpFile = file.get();
    wide.lpParameters = parameters.get();
    wide.lpDirectory = directory.get();
    wide.nShow = info->nShow;
    BOOL started = ShellExecuteExW(&wide);
    info->hInstApp = wide.hInstApp;
    info->hProcess = wide.hProcess;
    return started;
}

LSTATUS RegQueryValueExUtf8(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                            LPDWORD size) {
    Wide wideName(name);
    DWORD found = REG_NONE;
    DWORD bytes = 0;
    LSTATUS status = RegQueryValueExW(key, wideName.get(), reserved, &found, nullptr, &bytes);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    std::vector<BYTE> stored(bytes);
    status = RegQueryValueExW(key, wideName.get(), reserved, &found, stored.data(), &bytes);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (type != nullptr) {
        *type = found;
    }
    if (!IsText(found)) {
        return Deliver(std::string_view(reinterpret_cast<const char*>(stored.data()), bytes), data,
                       size);
    }
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), stored.data(), text.size() * sizeof(wchar_t));
    return Deliver(Utf8FromWideText(text), data, size);
}

LSTATUS RegSetValueExUtf8(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                          DWORD size) {
    Wide wideName(name);
    if (!IsText(type)) {
        return RegSetValueExW(key, wideName.get(), reserved, type, data, size);
    }
    std::wstring text = Wide::Convert(std::string_view(reinterpret_cast<const char*>(data), size));
    return RegSetValueExW(key, wideName.get(), reserved, type,
                          reinterpret_cast<const BYTE*>(text.data()),
                          static_cast<DWORD>(text.size() * sizeof(wchar_t)));
}
