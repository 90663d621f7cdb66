// The class factory of CDetection. The module keeps one for its whole life; every outside
// reference to it holds a module lock, so the module stays loaded while a caller holds it.
#pragma once

#include "com/unknwn.h"

namespace kvo {

class DetectionClassFactory final : public IClassFactory {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;
};

}  // namespace kvo
