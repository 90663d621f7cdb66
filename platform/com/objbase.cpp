// Object creation through the registry, as COM's in-process activation does it.
#include "com/objbase.h"

#include <string>

#include "com/category_manager.h"
#include "com/comcat.h"
#include "com/inproc_servers.h"
#include "com/registry_text.h"
#include "com/wide_text.h"
#include "dl/libloaderapi.h"
#include "guid/guid_text.h"

// The layer keeps no per-thread COM state, so neither this nor CoUninitialize does anything, and
// the other functions here do not depend on them.
extern "C" HRESULT CoInitialize(LPVOID) {
    return S_OK;
}

extern "C" void CoUninitialize() {}

extern "C" HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
    if (progId == nullptr || clsid == nullptr) {
        return E_INVALIDARG;
    }
    *clsid = CLSID{};
    std::string name = platform::com::Utf8FromWide(progId);
    // The name becomes part of a key path: "A\B" would read a subkey of A, and an empty name would
    // leave just "\CLSID".
    if (name.empty() || name.find('\\') != std::string::npos) {
        return CO_E_CLASSSTRING;
    }
    auto text = platform::com::ReadRegistryText(HKEY_CLASSES_ROOT, name + "\\CLSID");
    if (!text) {
        return CO_E_CLASSSTRING;
    }
    auto parsed = platform::guid::GuidFromString(*text);
    if (!parsed) {
        return CO_E_CLASSSTRING;
    }
    *clsid = *parsed;
    return S_OK;
}

extern "C" HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID riid,
                                    LPVOID* object) {
    if (object == nullptr) {
        return E_INVALIDARG;
    }
    *object = nullptr;
    // Only in-process servers are supported. CLSCTX_ALL (0x17) contains the 0x1 bit and passes,
    // while CLSCTX_LOCAL_SERVER (0x4) alone is refused.
    if ((context & CLSCTX_INPROC_SERVER) == 0) {
        return REGDB_E_CLASSNOTREG;
    }
    auto path = platform::com::ReadRegistryText(
        HKEY_CLASSES_ROOT, "CLSID\\" + platform::guid::GuidToString(clsid) + "\\InprocServer32");
    if (!path || path->empty()) {
        return REGDB_E_CLASSNOTREG;
    }
    HMODULE module = platform::com::InprocServers::Instance().Load(*path);
    if (module == nullptr) {
        return CO_E_DLLNOTFOUND;
    }
    auto getClassObject =
        reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    if (getClassObject == nullptr) {
        return CO_E_ERRORINDLL;
    }
    // The server decides whether it knows the class and the interface; its HRESULT goes back
    // unchanged.
    return getClassObject(clsid, riid, object);
}

extern "C" HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid,
                                    LPVOID* object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    // Comes before the registry lookup and ignores context, since the manager lives in the layer.
    // It cannot be aggregated, so an outer object is refused.
    if (clsid == CLSID_StdComponentCategoriesMgr) {
        return outer != nullptr ? CLASS_E_NOAGGREGATION
                                : platform::com::CreateCategoryManager(riid, object);
    }
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) {
        return hr;
    }
    // outer goes to the factory, which accepts or refuses aggregation itself.
    hr = factory->CreateInstance(outer, riid, object);
    // The factory reference is dropped whether or not creation succeeded; a created object has its
    // own reference in *object.
    factory->Release();
    return hr;
}

extern "C" void CoFreeUnusedLibraries() {
    platform::com::InprocServers::Instance().FreeUnused();
}
