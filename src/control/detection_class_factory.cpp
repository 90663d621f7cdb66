#include "control/detection_class_factory.h"

#include "control/c_detection.h"
#include "control/c_mardle_module.h"

namespace kvo {

HRESULT STDMETHODCALLTYPE DetectionClassFactory::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// The module owns the factory; a reference only keeps the module loaded.
ULONG STDMETHODCALLTYPE DetectionClassFactory::AddRef() {
    CMardleModule::Instance().Lock();
    return 2;
}

ULONG STDMETHODCALLTYPE DetectionClassFactory::Release() {
    CMardleModule::Instance().Unlock();
    return 1;
}

HRESULT STDMETHODCALLTYPE DetectionClassFactory::CreateInstance(IUnknown* outer, REFIID riid,
                                                                void** object) {
    return CDetection::Create(outer, riid, object);
}

HRESULT STDMETHODCALLTYPE DetectionClassFactory::LockServer(BOOL lock) {
    if (lock) {
        CMardleModule::Instance().Lock();
    } else {
        CMardleModule::Instance().Unlock();
    }
    return S_OK;
}

}  // namespace kvo
