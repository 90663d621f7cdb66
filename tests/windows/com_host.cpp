// A small COM client of the registered control, as a script host would be: it creates the object
// by ProgID and checks every interface a host uses. Prints one line per failed check and exits
// with their count. Usage: com_host.exe (the control registered in this Wine prefix).
#include <windows.h>

#include <objsafe.h>
#include <ocidl.h>
#include <oleauto.h>

#include <cstdio>
#include <string>
#include <utility>

#include "control/detection_ids.h"

namespace {

// Only Check raises this count, and main returns it as the exit status. A failed check does not
// end the run, so one run can report several failures.
int failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

// Returns null when the object refuses the interface. On success QueryInterface has added a
// reference, which the caller must give back with Release. The cast trusts the caller to pair iid
// with Interface, or with a base of it such as IUnknown.
template <typename Interface>
Interface* Query(IUnknown* object, REFIID iid) {
    void* result = nullptr;
    return SUCCEEDED(object->QueryInterface(iid, &result)) ? static_cast<Interface*>(result)
                                                           : nullptr;
}

// The page's parameters: "ConfigID" and nothing else.
class ParameterBag final : public IPropertyBag {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown || riid == IID_IPropertyBag) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed because the bag is a local variable in CheckPropertyBag: its scope ends
    // its life, not its references. Release must therefore never delete it, and a pointer kept
    // past that function would dangle.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
        // The comparison ignores case, so "configid" finds the parameter too. Any other name is
        // refused and leaves the VARIANT untouched.
        if (lstrcmpiW(name, L"ConfigID") != 0) {
            return E_INVALIDARG;
        }
        value->vt = VT_BSTR;
        // The new BSTR passes to the caller, who frees it by clearing the VARIANT. The type is
        // text whatever type the caller had set in vt.
        value->bstrVal = SysAllocString(L"page-config-7");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }
};

// Reads a property that takes no arguments, by DISPID. A failed call, a value that is not text and
// a null BSTR all give "<failed>", so the caller's comparison simply fails instead of reading a
// bad pointer.
std::wstring GetText(IDispatch* dispatch, DISPID id) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                                  &result, nullptr, nullptr);
    std::wstring text = SUCCEEDED(hr) && result.vt == VT_BSTR && result.bstrVal != nullptr
                            ? std::wstring(result.bstrVal, SysStringLen(result.bstrVal))
                            : L"<failed>";
    // Frees the BSTR, which is possible here because text already holds its own copy.
    VariantClear(&result);
    return text;
}

// Looks each name up on its own, as late binding does. The table also fixes two rules: case does
// not matter (ConfigID and configid are both 13), and a get_ name leads to the same DISPID as the
// plain one (get_System and System are both 10).
void CheckNames(IDispatch* dispatch) {
    struct Case {
        const wchar_t* name;
        DISPID id;
    };
    const Case cases[] = {
        {L"Value", 1},     {L"Present", 2},   {L"Rating", 3},      {L"Ranking", 4},
        {L"Unknown", 5},   {L"Score", 6},     {L"Host", 7},        {L"Values", 8},
        {L"Config", 9},    {L"System", 10},   {L"Test", 11},       {L"Init", 12},
        {L"ConfigID", 13}, {L"configid", 13}, {L"get_System", 10}, {L"Nothing", DISPID_UNKNOWN},
    };
    for (const Case& c : cases) {
        LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
        DISPID id = 0;
        HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        // DISPID_UNKNOWN in the table means the name must be refused, and then only the error code
        // counts, not the id. So "Nothing" passes on DISP_E_UNKNOWNNAME, while "configid" needs
        // both S_OK and 13.
        bool ok = c.id == DISPID_UNKNOWN ? hr == DISP_E_UNKNOWNNAME : hr == S_OK && id == c.id;
        char what[96];
        std::snprintf(what, sizeof what, "GetIDsOfNames %ls gives %ld", c.name, c.id);
        Check(ok, what);
    }
}

void CheckTypeInfo(IDispatch* dispatch) {
    UINT count = 0;
    // In this call 1 means that the object offers type information and 0 that it has none.
    Check(dispatch->GetTypeInfoCount(&count) == S_OK && count == 1, "GetTypeInfoCount is 1");
    ITypeInfo* info = nullptr;
    Check(dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info) == S_OK && info != nullptr,
          "GetTypeInfo 0");
    // The remaining checks all go through info, so there is nothing more to test without it.
    if (info == nullptr) {
        return;
    }
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(info->GetTypeAttr(&attr))) {
        Check(attr->guid == kvo::IID_IDetection, "type info describes IDetection");
        Check((attr->wTypeFlags & TYPEFLAG_FDUAL) != 0, "IDetection is dual");
        // The TYPEATTR belongs to the type info, so it goes back through the same object before
        // that is released.
        info->ReleaseTypeAttr(attr);
    }
    // The type library and the dispatch table agree on names and DISPIDs.
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"ConfigID")};
    MEMBERID id = 0;
    Check(info->GetIDsOfNames(names, 1, &id) == S_OK && id == 13, "type info names ConfigID 13");
    BSTR help = nullptr;
    // The order of the conditions matters: help is turned into a wstring only once it is known not
    // to be null.
    Check(info->GetDocumentation(13, nullptr, &help, nullptr, nullptr) == S_OK && help != nullptr &&
              std::wstring(help) == L"property ConfigId",
          "ConfigID's help string");
    SysFreeString(help);
    ITypeLib* lib = nullptr;
    UINT index = 0;
    if (SUCCEEDED(info->GetContainingTypeLib(&lib, &index))) {
        BSTR name = nullptr;
        BSTR libHelp = nullptr;
        // Index -1 asks for the name and help string of the library itself, not of one of its
        // types.
        Check(lib->GetDocumentation(-1, &name, &libHelp, nullptr, nullptr) == S_OK &&
                  std::wstring(name) == L"Mardle" &&
                  std::wstring(libHelp) == L"Mardle 1.0 Type Library",
              "the library is Mardle 1.0");
        SysFreeString(name);
        SysFreeString(libHelp);
        lib->Release();
    } else {
        Check(false, "GetContainingTypeLib");
    }
    info->Release();
}

void CheckSafetyAndClassInfo(IUnknown* object) {
    IObjectSafety* safety = Query<IObjectSafety>(object, IID_IObjectSafety);
    Check(safety != nullptr, "IObjectSafety");
    if (safety != nullptr) {
        DWORD supported = 0;
        DWORD enabled = 0;
        const DWORD both = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
        // Asked before the set call below, so it shows that both options are already enabled on a
        // new object, without the host switching them on.
        Check(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled) == S_OK &&
                  supported == both && enabled == both,
              "safe for scripting and initialising");
        Check(safety->SetInterfaceSafetyOptions(IID_IPersistPropertyBag, both, both) == S_OK,
              "SetInterfaceSafetyOptions accepts");
        safety->Release();
    }
    // IProvideClassInfo2 extends IProvideClassInfo, yet QueryInterface goes by the exact IID. That
    // is why the base interface is asked for separately at the end.
    IProvideClassInfo2* provide = Query<IProvideClassInfo2>(object, IID_IProvideClassInfo2);
    Check(provide != nullptr, "IProvideClassInfo2");
    if (provide != nullptr) {
        ITypeInfo* info = nullptr;
        TYPEATTR* attr = nullptr;
        // The conditions run from left to right, so attr is read only after GetTypeAttr has filled
        // it. Both pointers start as null, which lets the clean-up below work out what was really
        // obtained, even when only the GUID or the kind was wrong.
        Check(provide->GetClassInfo(&info) == S_OK && info != nullptr &&
                  SUCCEEDED(info->GetTypeAttr(&attr)) && attr->guid == kvo::CLSID_Detection &&
                  attr->typekind == TKIND_COCLASS,
              "class info is the Detection coclass");
        if (attr != nullptr) {
            info->ReleaseTypeAttr(attr);
        }
        if (info != nullptr) {
            info->Release();
        }
        GUID source{};
        // Here a failure is the right answer: the object has no default event interface for a host
        // to connect to.
        Check(provide->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source) == E_FAIL,
              "no event source");
        provide->Release();
    }
    IProvideClassInfo* plain = Query<IProvideClassInfo>(object, IID_IProvideClassInfo);
    Check(plain != nullptr, "IProvideClassInfo");
    if (plain != nullptr) {
        plain->Release();
    }
}

// Both parameters are the same object seen through two interfaces. The value goes in through
// IPersistPropertyBag and is read back through IDispatch, which shows that the two share their
// state.
void CheckPropertyBag(IUnknown* object, IDispatch* dispatch) {
    IPersistPropertyBag* persist = Query<IPersistPropertyBag>(object, IID_IPersistPropertyBag);
    Check(persist != nullptr, "IPersistPropertyBag");
    if (persist == nullptr) {
        return;
    }
    CLSID clsid{};
    Check(persist->GetClassID(&clsid) == S_OK && clsid == kvo::CLSID_Detection, "GetClassID");
    ParameterBag bag;
    // Load must come before the read of DISPID 13, since it is what calls the bag's Read. The null
    // is the optional error log, which the control has to do without.
    Check(persist->Load(&bag, nullptr) == S_OK, "Load from the page's parameters");
    Check(GetText(dispatch, 13) == L"page-config-7", "ConfigID from the property bag");
    persist->Release();
}

// Tests the argument counts that Invoke accepts. DISPID 1 is Value and 2 is Present, as in
// CheckNames.
void CheckInvokeRules(IDispatch* dispatch) {
    VARIANT args[4];
    for (VARIANT& arg : args) {
        VariantInit(&arg);
        arg.vt = VT_I4;
        arg.lVal = 5;
    }
    // DISPPARAMS lists arguments from last to first, but here they are all the number 5, so the
    // order makes no difference. They own no memory, so only result is cleared at the end.
    DISPPARAMS four{args, nullptr, 4, 0};
    VARIANT result;
    VariantInit(&result);
    Check(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &four, &result, nullptr,
                           nullptr) == DISP_E_BADPARAMCOUNT,
          "four arguments are too many");
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    Check(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                           nullptr) == DISP_E_BADPARAMCOUNT,
          "Value needs its path");
    // A number argument becomes its text: Present("5") answers a VT_I4.
    DISPPARAMS one{args, nullptr, 1, 0};
    // Passes just the first element of args.
    Check(dispatch->Invoke(2, IID_NULL, 0, DISPATCH_PROPERTYGET, &one, &result, nullptr, nullptr) ==
                  S_OK &&
              result.vt == VT_I4,
          "Present answers a number");
    VariantClear(&result);
}

// The module file's resources, the module found where the registry says it is.
void CheckResources() {
    // Read wide, as the path may lie outside the ANSI code page.
    wchar_t path[MAX_PATH] = {};
    DWORD size = sizeof path;
    Check(RegGetValueW(HKEY_CLASSES_ROOT,
                       L"CLSID\\{38995E9C-41CE-4896-8649-6047660C51F2}\\InprocServer32", nullptr,
                       RRF_RT_REG_SZ, nullptr, path, &size) == ERROR_SUCCESS,
          "InprocServer32 names the module");
    HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    Check(module != nullptr, "the module loads as data");
    if (module == nullptr) {
        return;
    }
    char text[64] = {};
    Check(LoadStringA(module, 100, text, sizeof text) > 0 && std::string(text) == "Mardle",
          "string 100 is the project name");
    struct Resource {
        LPCSTR type;
        WORD id;
        const char* what;
        const char* holds;
    };
    const Resource resources[] = {
        {"TYPELIB", 1, "TYPELIB 1", "MSFT"},
        {"REGISTRY", 101, "REGISTRY 101, the AppID script", "'Mardle3.DLL'"},
        {"REGISTRY", 103, "REGISTRY 103, the class script", "VersionIndependentProgID"},
        {MAKEINTRESOURCEA(2), 102, "BITMAP 102", nullptr},
        {MAKEINTRESOURCEA(24), 2, "the manifest", "asInvoker"},
    };
    for (const Resource& r : resources) {
        HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(r.id), r.type);
        Check(found != nullptr, r.what);
        if (found == nullptr || r.holds == nullptr) {
            continue;
        }
        const char* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
        std::string bytes(data, SizeofResource(module, found));
        Check(bytes.find(r.holds) != std::string::npos, r.what);
    }
    FreeLibrary(module);

    std::string block(GetFileVersionInfoSizeW(path, nullptr), '\0');
    Check(!block.empty() &&
              GetFileVersionInfoW(path, 0, static_cast<DWORD>(block.size()), block.data()),
          "the version resource");
    const std::pair<const char*, const char*> versions[] = {
        {"\\StringFileInfo\\040904b0\\FileVersion", "4, 0, 0, 15"},
        {"\\StringFileInfo\\040904b0\\ProductVersion", "4, 0, 0, 15"},
        {"\\StringFileInfo\\040904b0\\InternalName", "Mardle_kvox.dll"},
        {"\\StringFileInfo\\040904b0\\OriginalFilename", "Mardle_kvox.dll"},
    };
    for (const auto& [entry, value] : versions) {
        LPVOID found = nullptr;
        UINT length = 0;
        Check(VerQueryValueA(block.data(), entry, &found, &length) && found != nullptr &&
                  std::string(static_cast<const char*>(found)) == value,
              entry);
    }
}

}  // namespace

int main() {
    // Returns at once, because CoUninitialize may only follow a CoInitialize that succeeded.
    if (FAILED(CoInitialize(nullptr))) {
        std::printf("FAILED: CoInitialize\n");
        return 1;
    }
    CLSID clsid{};
    Check(
        CLSIDFromProgID(L"Mardle.Detection_KVOX", &clsid) == S_OK && clsid == kvo::CLSID_Detection,
        "ProgID names the class");
    IDispatch* dispatch = nullptr;
    // Uses the class ID that the registry gave for the ProgID, so the whole route from name to
    // object is tested. The in-process context loads the control's DLL into this program.
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                  reinterpret_cast<void**>(&dispatch));
    Check(SUCCEEDED(hr) && dispatch != nullptr, "CoCreateInstance by ProgID");
    if (dispatch != nullptr) {
        // IUnknown is enough as the pointer type, since the interface is only released again.
        IUnknown* detection = Query<IUnknown>(dispatch, kvo::IID_IDetection);
        Check(detection != nullptr, "IDetection");
        if (detection != nullptr) {
            detection->Release();
        }
        // IClassFactory belongs to the class object, so an instance must refuse it.
        Check(Query<IUnknown>(dispatch, IID_IClassFactory) == nullptr, "no other interfaces");
        CheckNames(dispatch);
        CheckTypeInfo(dispatch);
        CheckSafetyAndClassInfo(dispatch);
        CheckPropertyBag(dispatch, dispatch);
        CheckInvokeRules(dispatch);
        // The object has to go before CoUninitialize, which may unload the DLL that holds its
        // code.
        dispatch->Release();
    }
    // Runs even when no object could be created, since it needs only the registry and the module
    // file.
    CheckResources();
    CoUninitialize();
    std::printf("%d failed\n", failures);
    return failures;
}
