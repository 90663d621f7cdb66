// IUnknown for an object that implements one interface besides IUnknown, the usual shape of the
// layer's small objects: QueryInterface alone, or the whole of IUnknown for a heap object.
//     return platform::com::QuerySingleInterface<ITypeLib>(this, IID_ITypeLib, riid, object);
//     class Bag final : public platform::com::SingleInterface<Bag, IPropertyBag, IID_IPropertyBag>
#pragma once

#include <atomic>

#include "com/unknwn.h"

namespace platform::com {

// Hands out self (with a reference) for IUnknown and iid; anything else is E_NOINTERFACE with
// *object cleared.
template <typename Interface>
HRESULT QuerySingleInterface(Interface* self, REFIID iid, REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == iid) {
        *object = self;
        self->AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// A thread-safe reference count that starts at one, the creator's reference, and deletes the
// object (as Derived: COM interfaces have no virtual destructor) with its last release.
template <typename Derived, typename Interface, const IID& kIid>
class SingleInterface : public Interface {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return QuerySingleInterface<Interface>(this, kIid, riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) {
            delete static_cast<Derived*>(this);
        }
        return left;
    }

  private:
    std::atomic<ULONG> refs_{1};
};

}  // namespace platform::com
