#include "control_host.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "base/ascii.h"
#include "base/install_layout.h"
#include "base/prefix.h"
#include "com/objbase.h"
#include "com/ocidl.h"
#include "com/oleauto.h"
#include "com/wide_text.h"
#include "guid/combaseapi.h"
#include "hresult_text.h"
#include "property_bag.h"
#include "registry/reg_text.h"
#include "registry/winreg.h"

namespace kvo::tool {

namespace {

constexpr const OLECHAR* kProgId = u"Mardle.Detection_KVOX";
constexpr const char* kProgIdText = "Mardle.Detection_KVOX";

// Setup programs that the control starts call the kvo host back as $KVO: this program, or the kvo
// beside it when another host (kvo-bridge) holds the control. They find the prefix as $KVO_PREFIX,
// resolved here so the platform's rule for it is the only one.
void ExportSetupEnvironment() {
    // Existing values are overwritten. This runs before the control is created, so that child
    // processes it starts inherit both variables.
    setenv("KVO_PREFIX", platform::PrefixDir().c_str(), 1);
    setenv("KVO", (platform::ProgramDir() / "kvo").c_str(), 1);
}

// A lookup that failed because the hive itself cannot be used says so, and names the file,
// rather than sending the user to register a control that may well be registered.
void CheckRegistryUsable() {
    HKEY key = nullptr;
    LONG status = RegOpenKeyExA(HKEY_CLASSES_ROOT, kProgIdText, 0, KEY_READ, &key);
    if (status == ERROR_SUCCESS) {
        // A key that opens, or one that is merely not found, lets this return, and the caller then
        // reports the control as not registered.
        RegCloseKey(key);
    } else if (status != ERROR_FILE_NOT_FOUND) {
        throw std::runtime_error(std::string("cannot look up the control ") + kProgIdText + ": " +
                                 platform::registry::DescribeError(status));
    }
}

// The module the registry names as the control's server, empty when it names none.
std::string RegisteredModule(const CLSID& clsid) {
    OLECHAR text[40] = {};
    StringFromGUID2(clsid, text, 40);
    const std::string key = "CLSID\\" + platform::com::Utf8FromWide(text) + "\\InprocServer32";
    HKEY server = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &server) != ERROR_SUCCESS) {
        return {};
    }
    std::string path(4096, '\0');
    DWORD size = static_cast<DWORD>(path.size());
    DWORD type = 0;
    const LONG status = RegQueryValueExA(server, nullptr, nullptr, &type,
                                         reinterpret_cast<LPBYTE>(path.data()), &size);
    RegCloseKey(server);
    if (status != ERROR_SUCCESS) {
        return {};
    }
    path.resize(std::strlen(path.c_str()));
    return path;
}

// A module that cannot be loaded is named; one that is gone (a build tree cleaned or moved) is
// registered again.
std::string CreationFailure(const CLSID& clsid, HRESULT hr) {
    const std::string module = hr == CO_E_DLLNOTFOUND ? RegisteredModule(clsid) : std::string();
    if (module.empty()) {
        return "cannot create the control Mardle.Detection_KVOX (" + HresultText(hr) + ")";
    }
    std::error_code error;
    if (!std::filesystem::exists(module, error)) {
        return "the control's module " + module +
               " is gone; register the module where it now is with 'kvo regsvr MODULE'";
    }
    return "cannot load the control's module " + module + " (" + HresultText(hr) +
           "); 'kvo regsvr " + module + "' says why";
}

// Returns the names the control asked the bag for.
std::vector<std::u16string> LoadParams(
    IDispatch* control, const std::vector<std::pair<std::string, std::string>>& params) {
    IPersistPropertyBag* persist = nullptr;
    if (FAILED(
            control->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&persist)))) {
        if (params.empty()) {
            return {};
        }
        throw std::runtime_error("the control takes no parameters");
    }
    std::vector<std::pair<std::u16string, std::u16string>> entries;
    entries.reserve(params.size());
    for (const auto& [name, value] : params) {
        entries.emplace_back(platform::com::WideFromUtf8(name), platform::com::WideFromUtf8(value));
    }
    auto* bag = new PropertyBag(std::move(entries));
    HRESULT hr = persist->Load(bag, nullptr);
    std::vector<std::u16string> asked = bag->Asked();
    bag->Release();
    persist->Release();
    if (FAILED(hr)) {
        throw std::runtime_error("the control refused its parameters (" + HresultText(hr) + ")");
    }
    return asked;
}

bool WasAsked(const std::vector<std::u16string>& asked, const std::u16string& name) {
    for (const std::u16string& one : asked) {
        if (platform::ascii::EqualsIgnoringCase<OLECHAR>(one, name)) {
            return true;
        }
    }
    return false;
}

}  // namespace

Variant::~Variant() {
    VariantClear(&value_);
}

// The source is marked empty, so only the new holder's destructor frees the string or interface
// behind the value.
Variant::Variant(Variant&& other) noexcept : value_(other.value_) {
    other.value_.vt = VT_EMPTY;
}

Variant Variant::Text(const std::u16string& text) {
    Variant v;
    v.value_.vt = VT_BSTR;
    // The length is passed explicitly, so a NUL inside the text does not cut it short.
    v.value_.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return v;
}

ControlHost::ControlHost(const std::vector<std::pair<std::string, std::string>>& params) {
    ExportSetupEnvironment();
    CoInitialize(nullptr);
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(kProgId, &clsid))) {
        CheckRegistryUsable();
        throw std::runtime_error(
            "the control Mardle.Detection_KVOX is not registered; register it with 'kvo regsvr "
            "MODULE'");
    }
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                  reinterpret_cast<void**>(&control_));
    if (FAILED(hr)) {
        throw std::runtime_error(CreationFailure(clsid, hr));
    }
    std::vector<std::u16string> asked;
    try {
        asked = LoadParams(control_, params);
    } catch (...) {
        control_->Release();
        throw;
    }
    for (const auto& [name, value] : params) {
        if (!WasAsked(asked, platform::com::WideFromUtf8(name))) {
            std::string known;
            for (const std::u16string& one : asked) {
                known += (known.empty() ? "" : ", ") + platform::com::Utf8FromWide(one.c_str());
            }
            unread_params_ = "the control reads no parameter '" + name + "'" +
                             (known.empty() ? std::string() : " (it reads " + known + ")");
            break;
        }
    }
}

ControlHost::~ControlHost() {
    // The control must go before CoUninitialize, which may unload the library that holds its code.
    control_->Release();
    CoUninitialize();
}

bool ControlHost::IsRegistered() {
    CLSID clsid{};
    return SUCCEEDED(CLSIDFromProgID(kProgId, &clsid));
}

DISPID ControlHost::Find(const std::string& member) {
    std::u16string name = platform::com::WideFromUtf8(member);
    LPOLESTR names[] = {name.data()};
    DISPID dispid = DISPID_UNKNOWN;
    if (FAILED(control_->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid))) {
        throw std::runtime_error("the control has no member '" + member + "'");
    }
    return dispid;
}

CallResult ControlHost::Invoke(DISPID member, WORD flags, std::vector<Variant>& args) {
    std::vector<VARIANT> block;
    // DISPPARAMS wants the arguments last first: (index, value) is stored as [value, index]. For a
    // put this brings the new value to the front, where the named argument has to be.
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
        // Shallow copies: args still owns the strings, so it must stay alive until the call
        // returns, and the block frees nothing.
        block.push_back(it->Get());
    }
    // IDispatch requires a put to label its new value with DISPID_PROPERTYPUT; other calls pass no
    // named arguments.
    DISPID named = DISPID_PROPERTYPUT;
    bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
    DISPPARAMS params{block.data(), put ? &named : nullptr, static_cast<UINT>(block.size()),
                      put ? 1u : 0u};
    CallResult call{S_OK, Variant()};
    UINT argErr = 0;
    call.hr =
        control_->Invoke(member, IID_NULL, 0, flags, &params, &call.result.Get(), nullptr, &argErr);
    return call;
}

}  // namespace kvo::tool
