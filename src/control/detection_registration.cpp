/*
 * Adds and removes the server's registration as a chain of steps, each run only if the one before
 * succeeded. Both directions build their registrar from the same replacements, so the scripts
 * resolve to the same identities when entries are removed as when they were written. The
 * categories go through the category manager, and the type library through the library loaded from
 * the module's file, which must therefore still be loadable when unregistering.
 */
#include "control/detection_registration.h"

#include "com/comcat.h"
#include "com/objbase.h"
#include "com/oleauto.h"
#include "com/registrar.h"
#include "com/wide_text.h"
#include "com/winnls.h"
#include "control/detection_ids.h"
#include "control/registry_scripts.h"
#include "foundation/portable.h"
#include "guid/guid_text.h"

namespace kvo {

namespace {

platform::com::Registrar MakeRegistrar(const std::string& modulePath) {
    platform::com::Registrar registrar;
    registrar.AddReplacement("APPID", platform::guid::GuidToString(APPID_Mardle));
    registrar.AddReplacement("CLSID", platform::guid::GuidToString(CLSID_Detection));
    registrar.AddReplacement("MODULE", modulePath);
    registrar.AddReplacement("MODULETYPE", "InprocServer32");
    registrar.AddReplacement("MODULEGUID", platform::guid::GuidToString(LIBID_Mardle));
    registrar.AddReplacement("FriendlyName", "Kelvora Class");
    return registrar;
}

// One call per category, as the category manager is asked for each.
HRESULT ChangeCategories(bool add) {
    ICatRegister* categories = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ICatRegister, reinterpret_cast<void**>(&categories));
    if (FAILED(hr)) {
        return hr;
    }
    for (CATID category : {CATID_SafeForScripting, CATID_SafeForInitializing}) {
        hr = add ? categories->RegisterClassImplCategories(CLSID_Detection, 1, &category)
                 : categories->UnRegisterClassImplCategories(CLSID_Detection, 1, &category);
        // The first failure ends the loop but still reaches the Release below. A category already
        // changed stays changed.
        if (FAILED(hr)) {
            break;
        }
    }
    categories->Release();
    return hr;
}

// Calls step with the type library of the module's file and the file's wide path.
template <typename Step>
HRESULT WithTypeLibrary(const std::string& modulePath, Step step) {
    WideString path = platform::com::WideFromUtf8(modulePath);
    ITypeLib* lib = nullptr;
    HRESULT hr = LoadTypeLib(path.c_str(), &lib);
    if (FAILED(hr)) {
        return hr;
    }
    hr = step(lib, path);
    lib->Release();
    return hr;
}

HRESULT RegisterTypeLibrary(const std::string& modulePath) {
    return WithTypeLibrary(modulePath, [](ITypeLib* lib, WideString& path) {
        // RegisterTypeLib takes a non-const path, which is why step receives the string by mutable
        // reference. The null is the optional help directory.
        return RegisterTypeLib(lib, path.data(), nullptr);
    });
}

// The module's own library says which platform it registered for (win32 or win64), so each
// module removes only its own entry and a 32-bit and a 64-bit module registered side by side
// leave each other's be.
HRESULT UnregisterTypeLibrary(const std::string& modulePath) {
    return WithTypeLibrary(modulePath, [](ITypeLib* lib, WideString& /*path*/) {
        TLIBATTR* attr = nullptr;
        HRESULT hr = lib->GetLibAttr(&attr);
        if (FAILED(hr)) {
            return hr;
        }
        // Copied out first, because attr may not be read after ReleaseTLibAttr.
        SYSKIND platform = attr->syskind;
        lib->ReleaseTLibAttr(attr);
        return UnRegisterTypeLib(LIBID_Mardle, 1, 0, LOCALE_NEUTRAL, platform);
    });
}

// Saves the thread's locale before changing it and puts it back when the scope ends, on an early
// return or an exception as well.
class ThreadLocaleGuard {
  public:
    ThreadLocaleGuard() : saved_(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
    ~ThreadLocaleGuard() { SetThreadLocale(saved_); }
    ThreadLocaleGuard(const ThreadLocaleGuard&) = delete;
    ThreadLocaleGuard& operator=(const ThreadLocaleGuard&) = delete;

  private:
    LCID saved_;
};

}  // namespace

// Nothing is rolled back on failure: if the categories fail, for example, the AppID and class
// entries are already written and the type library is not registered.
HRESULT DetectionRegistration::Register(const std::string& modulePath) {
    ThreadLocaleGuard locale;
    platform::com::Registrar registrar = MakeRegistrar(modulePath);
    HRESULT hr = registrar.Register(kAppIdScript);
    if (SUCCEEDED(hr)) {
        hr = registrar.Register(kClassScript);
    }
    if (SUCCEEDED(hr)) {
        hr = ChangeCategories(true);
    }
    if (SUCCEEDED(hr)) {
        hr = RegisterTypeLibrary(modulePath);
    }
    return hr;
}

// The categories go first because they are recorded beneath the class's own key, which the class
// script then removes. The AppID entries, written first by Register, go last, so a failure at the
// type library leaves them in place with the class already gone.
HRESULT DetectionRegistration::Unregister(const std::string& modulePath) {
    ThreadLocaleGuard locale;
    platform::com::Registrar registrar = MakeRegistrar(modulePath);
    HRESULT hr = ChangeCategories(false);
    if (SUCCEEDED(hr)) {
        hr = registrar.Unregister(kClassScript);
    }
    if (SUCCEEDED(hr)) {
        hr = UnregisterTypeLibrary(modulePath);
    }
    if (SUCCEEDED(hr)) {
        hr = registrar.Unregister(kAppIdScript);
    }
    return hr;
}

}  // namespace kvo
