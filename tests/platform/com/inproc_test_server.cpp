// kvo_test_inproc_server: the smallest in-process server, for the tests of object creation and
// unloading. Its one class (any CLSID) makes plain IUnknown objects; every live object and every
// LockServer(TRUE) holds the module, as DllCanUnloadNow reports.
#include <atomic>
#include <new>

#include "com/objbase.h"

namespace {

// One count for both live objects and server locks; the module may go when it is zero.
std::atomic<long> locks{0};

class Object final : public IUnknown {
  public:
    // The module is held from construction on, while the object's own count still starts at zero
    // and needs an AddRef from its creator.
    Object() { ++locks; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (riid != IID_IUnknown) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) {
            // The count drops after the delete, so the module still reports itself busy while the
            // object is being destroyed. Nothing here touches a member afterwards: the result is a
            // local and the count is global.
            delete this;
            --locks;
        }
        return left;
    }

  private:
    std::atomic<ULONG> refs_{0};
};

class Factory final : public IClassFactory {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (riid != IID_IUnknown && riid != IID_IClassFactory) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = this;
        return S_OK;
    }
    // The factory is a static object that no release destroys, so these counts are fixed and
    // QueryInterface need not call AddRef.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (outer != nullptr) {
            *object = nullptr;
            return CLASS_E_NOAGGREGATION;
        }
        auto* made = new (std::nothrow) Object;
        if (made == nullptr) {
            return E_OUTOFMEMORY;
        }
        // A temporary reference guards the object during the query. On success the count goes 1,
        // 2, 1 and the caller owns the last one; on E_NOINTERFACE the Release below takes it to 0
        // and the object deletes itself.
        made->AddRef();
        HRESULT hr = made->QueryInterface(riid, object);
        made->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        locks += lock ? 1 : -1;
        return S_OK;
    }
};

Factory factory;

}  // namespace

extern "C" [[gnu::visibility("default")]] HRESULT DllGetClassObject(REFCLSID, REFIID riid,
                                                                    LPVOID* object) {
    return factory.QueryInterface(riid, object);
}

extern "C" [[gnu::visibility("default")]] HRESULT DllCanUnloadNow() {
    return locks == 0 ? S_OK : S_FALSE;
}
