// The module's four server exports and its version stamp. Besides these, the module makes
// visible only the process services it shares with its host (Mardle_kvox.map). The module
// object is made when the file is loaded, where Windows would call DllMain.
#include "com/objbase.h"
#include "control/c_mardle_module.h"
#include "control/detection_registration.h"
#include "kvo/plugin.h"

KVO_FILE_VERSION("4, 0, 0, 15");

namespace {

[[gnu::section(".kvo_version"), gnu::used]] constexpr char kVersionEntries[] =
    "StringFileInfo\\040904b0\\ProductVersion=4, 0, 0, 15\n"
    "StringFileInfo\\040904b0\\InternalName=Mardle_kvox.dll\n"
    "StringFileInfo\\040904b0\\OriginalFilename=Mardle_kvox.so\n";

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
