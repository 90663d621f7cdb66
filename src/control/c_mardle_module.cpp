/*
 * Keeps the state shared by the whole loaded module: its file path, the lock count, the one class
 * factory and the cached class description. GetClassObject leads to object creation, and the
 * factory and its objects report back through Lock and Unlock. mutex_ guards the creation of the
 * factory and the cached description, while the lock count is atomic and does without it.
 */
#include "control/c_mardle_module.h"

#include "com/module_file.h"
#include "com/oleauto.h"
#include "control/detection_class_factory.h"
#include "control/detection_ids.h"

namespace kvo {

namespace {

// Any address inside the module tells which file it was loaded from.
const char kAddressInModule = 0;

}  // namespace

CMardleModule::CMardleModule() : path_(platform::com::ModuleFileName(&kAddressInModule)) {}

CMardleModule::~CMardleModule() {
    if (classTypeInfo_ != nullptr) {
        classTypeInfo_->Release();
    }
}

CMardleModule& CMardleModule::Instance() {
    static CMardleModule module;
    return module;
}

void CMardleModule::ResetForTesting() {
    CMardleModule& module = Instance();
    std::lock_guard lock(module.mutex_);
    if (module.classTypeInfo_ != nullptr) {
        module.classTypeInfo_->Release();
        module.classTypeInfo_ = nullptr;
    }
    module.locks_ = 0;
}

HRESULT CMardleModule::GetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (clsid != CLSID_Detection) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    // Created on the first request, under the module's lock, and kept until unload.
    static DetectionClassFactory* factory = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (factory == nullptr) {
            static DetectionClassFactory theFactory;
            factory = &theFactory;
        }
    }
    // On success this reaches the factory's AddRef, which raises the module's lock count.
    return factory->QueryInterface(riid, object);
}

HRESULT CMardleModule::GetClassTypeInfo(ITypeInfo** info) {
    std::lock_guard lock(mutex_);
    if (classTypeInfo_ == nullptr) {
        ITypeLib* lib = nullptr;
        HRESULT hr = LoadRegTypeLib(LIBID_Mardle, 1, 0, 0, &lib);
        // A failed library load caches nothing, so the next call tries again.
        if (FAILED(hr)) {
            return hr;
        }
        hr = lib->GetTypeInfoOfGuid(CLSID_Detection, &classTypeInfo_);
        lib->Release();
        if (FAILED(hr)) {
            return hr;
        }
    }
    // The cache keeps its own reference and the caller gets another, which the caller must
    // release.
    classTypeInfo_->AddRef();
    *info = classTypeInfo_;
    return S_OK;
}

}  // namespace kvo
