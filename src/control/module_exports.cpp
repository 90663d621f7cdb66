// The module's four server exports. Besides these, the module makes visible only the process
// services it shares with its host (Mardle_kvox.map on Linux, Mardle_kvox.def on Windows). The
// module object is made when the file is loaded, where Windows would call DllMain. Its version
// stamp is module_version_stamp.cpp on Linux, the VERSIONINFO resource on Windows.
#include "com/objbase.h"
#include "control/c_mardle_module.h"
#include "control/detection_registration.h"

namespace {

[[gnu::constructor]] void AttachProcess() {
    kvo::CMardleModule::Instance();
}

}  // namespace

extern "C" [[gnu::visibility("default")]] HRESULT DllCanUnloadNow() {
    return kvo::CMardleModule::Instance().LockCount() == 0 ? S_OK : S_FALSE;
}

extern "C" [[gnu::visibility("default")]] HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                    LPVOID* object) {
    return kvo::CMardleModule::Instance().GetClassObject(clsid, riid, object);
}

extern "C" [[gnu::visibility("default")]] HRESULT DllRegisterServer() {
    try {
        return kvo::DetectionRegistration::Register(kvo::CMardleModule::Instance().Path());
    } catch (...) {
        return E_UNEXPECTED;
    }
}

extern "C" [[gnu::visibility("default")]] HRESULT DllUnregisterServer() {
    try {
        return kvo::DetectionRegistration::Unregister(kvo::CMardleModule::Instance().Path());
    } catch (...) {
        return E_UNEXPECTED;
    }
}
