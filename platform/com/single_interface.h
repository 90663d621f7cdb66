// QueryInterface for an object that implements one interface besides IUnknown, the usual shape
// of the layer's small objects:
//     return platform::com::QuerySingleInterface<ITypeLib>(this, IID_ITypeLib, riid, object);
#pragma once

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

}  // namespace platform::com
