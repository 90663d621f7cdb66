// Loading type libraries from module files and recording them under HKCR\TypeLib.
#include <cstdio>
#include <string>

#include "com/oleauto.h"
#include "com/registry_text.h"
#include "com/type_library.h"
#include "com/type_library_format.h"
#include "com/wide_text.h"
#include "guid/guid_text.h"
#include "version/elf_section.h"

namespace {

using platform::com::ReadRegistryText;
using platform::com::Utf8FromWide;
using platform::com::WriteRegistryText;

// HKCR\TypeLib\{guid}\major.minor, the version in hexadecimal as Windows writes it.
std::string VersionKey(REFGUID guid, WORD major, WORD minor) {
    // Two WORDs take at most nine characters, "ffff.ffff", so the buffer always has room. Version
    // 1.10 becomes "1.a"; registering, loading and unregistering all build the key here, so they
    // agree on that form.
    char version[16];
    std::snprintf(version, sizeof version, "%x.%x", major, minor);
    return "TypeLib\\" + platform::guid::GuidToString(guid) + "\\" + version;
}

std::string DirectoryOf(const std::string& path) {
    // Both separators count, since a path may be in Windows or native form: "C:\libs/a.tlb" gives
    // "C:\libs". A bare file name gives an empty directory.
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

extern "C" HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** lib) {
    if (lib == nullptr) {
        return E_INVALIDARG;
    }
    *lib = nullptr;
    // The result is nulled before this check, so a caller that passed a valid pointer finds null
    // there after this failure.
    if (file == nullptr) {
        return E_INVALIDARG;
    }
    std::optional<std::string> text =
        platform::elf::ReadSection(Utf8FromWide(file), platform::com::typelib::kSectionName);
    if (!text) {
        return TYPE_E_CANTLOADLIBRARY;
    }
    // Several objects may add to the section; the library is the text up to the first NUL.
    return platform::com::TypeLibraryFromText(std::string_view(*text).substr(0, text->find('\0')),
                                              lib);
}

extern "C" HRESULT LoadRegTypeLib(REFGUID guid, WORD major, WORD minor, LCID, ITypeLib** lib) {
    if (lib == nullptr) {
        return E_INVALIDARG;
    }
    *lib = nullptr;
    // The locale argument is ignored: the lookup always uses the "0" subkey, the same one
    // RegisterTypeLib writes the path under.
    auto path = ReadRegistryText(HKEY_CLASSES_ROOT, VersionKey(guid, major, minor) + "\\0\\win32");
    if (!path) {
        return TYPE_E_LIBNOTREGISTERED;
    }
    // The wide string needs a name because LoadTypeLib reads through its pointer for the length of
    // the call.
    std::u16string wide = platform::com::WideFromUtf8(*path);
    return LoadTypeLib(wide.c_str(), lib);
}

extern "C" HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir) {
    if (lib == nullptr || fullPath == nullptr) {
        return E_INVALIDARG;
    }
    TLIBATTR* attr = nullptr;
    HRESULT hr = lib->GetLibAttr(&attr);
    if (FAILED(hr)) {
        return hr;
    }
    // The key and the flags are built before ReleaseTLibAttr, because attr may not be read after
    // it.
    std::string key = VersionKey(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum);
    // The disk image bit is masked out of the stored flags, which are written in decimal: flags 8
    // and 2 together are stored as "2".
    std::string flags = std::to_string(attr->wLibFlags & ~LIBFLAG_FHASDISKIMAGE);
    lib->ReleaseTLibAttr(attr);
    BSTR name = nullptr;
    BSTR help = nullptr;
    // Member id -1 asks for the documentation of the library itself, not of one of its types.
    if (hr = lib->GetDocumentation(-1, &name, &help, nullptr, nullptr); FAILED(hr)) {
        return hr;
    }
    // SysStringLen gives 0 for a null BSTR, so a missing help string and an empty one both fall
    // back to the name. The text is copied here, before both strings are freed.
    std::string description = Utf8FromWide(SysStringLen(help) != 0 ? help : name);
    SysFreeString(name);
    SysFreeString(help);
    std::string path = Utf8FromWide(fullPath);
    std::string helpDirectory = helpDir != nullptr ? Utf8FromWide(helpDir) : DirectoryOf(path);
    const std::pair<std::string, std::string> entries[] = {
        {key, description},
        {key + "\\0\\win32", path},
        {key + "\\FLAGS", flags},
        {key + "\\HELPDIR", helpDirectory},
    };
    for (const auto& [subkey, text] : entries) {
        if (WriteRegistryText(HKEY_CLASSES_ROOT, subkey, "", text) != ERROR_SUCCESS) {
            return TYPE_E_REGISTRYACCESS;
        }
    }
    return S_OK;
}

extern "C" HRESULT UnRegisterTypeLib(REFGUID guid, WORD major, WORD minor, LCID, SYSKIND) {
    std::string key = VersionKey(guid, major, minor);
    LSTATUS status = RegDeleteTreeA(HKEY_CLASSES_ROOT, key.c_str());
    // A version that isn't registered counts as removed, so unregistering twice succeeds.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return TYPE_E_REGISTRYACCESS;
    }
    // The library's key goes with its last version.
    std::string libraryKey = "TypeLib\\" + platform::guid::GuidToString(guid);
    if (platform::com::RegistryKeyIsEmpty(HKEY_CLASSES_ROOT, libraryKey)) {
        RegDeleteTreeA(HKEY_CLASSES_ROOT, libraryKey.c_str());
    }
    return S_OK;
}
