/*
 * Holds one control instance from creation to release. Construction sets the environment, starts
 * COM, finds the class by its ProgID, creates the object and loads its parameters, in that order.
 * After that a caller turns a member name into a DISPID with Find and passes it to Invoke. Set-up
 * failures and unknown names are thrown as exceptions, while a failed Invoke comes back as an
 * HRESULT in the result.
 */
#include "control_host.h"

#include <cstdlib>
#include <stdexcept>

#include "base/install_layout.h"
#include "base/prefix.h"
#include "com/objbase.h"
#include "com/ocidl.h"
#include "com/oleauto.h"
#include "com/wide_text.h"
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

void LoadParams(IDispatch* control,
                const std::vector<std::pair<std::string, std::string>>& params) {
    IPersistPropertyBag* persist = nullptr;
    if (FAILED(
            control->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&persist)))) {
        // A control without IPersistPropertyBag is acceptable as long as there is nothing to pass
        // to it.
        if (params.empty()) {
            return;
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
    // Release rather than delete, because the control may have kept its own reference during Load.
    // The result is checked only after both releases, so a refusal leaks neither object.
    bag->Release();
    persist->Release();
    if (FAILED(hr)) {
        throw std::runtime_error("the control refused its parameters (" + HresultText(hr) + ")");
    }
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
        throw std::runtime_error("cannot create the control Mardle.Detection_KVOX (" +
                                 HresultText(hr) + ")");
    }
    try {
        LoadParams(control_, params);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the reference has to be given
        // up here.
        control_->Release();
        throw;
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
