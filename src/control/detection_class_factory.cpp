/*
 * Creates CDetection objects on request and turns references to the factory itself into module
 * locks. The factory keeps no count of its own, so AddRef and Release return fixed numbers that
 * say nothing about its lifetime.
 */
#include "control/detection_class_factory.h"

#include "com/single_interface.h"
#include "control/c_detection.h"
#include "control/c_mardle_module.h"

namespace kvo {

HRESULT STDMETHODCALLTYPE DetectionClassFactory::QueryInterface(REFIID riid, void** object) {
    return platform::com::QuerySingleInterface<IClassFactory>(this, IID_IClassFactory, riid,
                                                              object);
}

// The module owns the factory; a reference only keeps the module loaded.
ULONG STDMETHODCALLTYPE DetectionClassFactory::AddRef() {
    CMardleModule::Instance().Lock();
    return 2;
}

// Deletes nothing, but must pair with an AddRef, or it drops a lock that another holder relies on.
ULONG STDMETHODCALLTYPE DetectionClassFactory::Release() {
    CMardleModule::Instance().Unlock();
    return 1;
}

HRESULT STDMETHODCALLTYPE DetectionClassFactory::CreateInstance(IUnknown* outer, REFIID riid,
                                                                void** object) {
    return CDetection::Create(outer, riid, object);
}

// Uses the same counter as references and live objects, so true and false calls must balance.
HRESULT STDMETHODCALLTYPE DetectionClassFactory::LockServer(BOOL lock) {
    if (lock) {
        CMardleModule::Instance().Lock();
    } else {
        CMardleModule::Instance().Unlock();
    }
    return S_OK;
}

}  // namespace kvo
