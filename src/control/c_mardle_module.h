// CMardleModule, the in-process server's module object: it lives from load to unload, counts
// the locks that keep the module loaded (live instances, outside references to the class
// factory, LockServer), hands out the class factory and caches the class's type information.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "com/oaidl.h"

namespace kvo {

class CMardleModule {
  public:
    static CMardleModule& Instance();
    // Tests only: forgets the cached type information and resets the lock count.
    static void ResetForTesting();

    void Lock() { ++locks_; }
    void Unlock() { --locks_; }
    LONG LockCount() const { return locks_; }

    // The module file's full path, learnt at load.
    const std::string& Path() const { return path_; }
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object);
    // The class CDetection from the registered type library, loaded on first use and kept.
    HRESULT GetClassTypeInfo(ITypeInfo** info);

    ~CMardleModule();
    CMardleModule(const CMardleModule&) = delete;
    CMardleModule& operator=(const CMardleModule&) = delete;

  private:
    CMardleModule();

    std::atomic<LONG> locks_{0};
    std::mutex mutex_;
    std::string path_;
    ITypeInfo* classTypeInfo_ = nullptr;
};

}  // namespace kvo
