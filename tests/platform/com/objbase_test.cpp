/*
 * Drives COM object creation through registry entries that the tests write themselves. Class
 * lookup by ProgID, creation with and without a usable server, and the category manager all work
 * on HKEY_CLASSES_ROOT under one made-up class. The last test registers a real server module and
 * follows it from loading to unloading, where the module's own answer decides whether it may go.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "com/comcat.h"
#include "com/objbase.h"
#include "com/registry_text.h"
#include "support/temp_dir.h"

namespace {

using platform::com::ReadRegistryText;
using platform::com::WriteRegistryText;

// The same GUID as in kClassKey below; the two must change together, or the tests would register
// one class and ask for another.
constexpr CLSID kClass = {0x0A0B0C0D, 0x1111, 0x4222, {0x83, 0x33, 0, 0, 0, 0, 0, 0x44}};
constexpr const char* kClassKey = "CLSID\\{0A0B0C0D-1111-4222-8333-000000000044}";

class ObjbaseTest : public testing::Test {
  protected:
    // gtest builds a new fixture object for each test, so this is set up before the test body and
    // torn down after it.
    kvo::testing::TempPrefix prefix_;
};

TEST_F(ObjbaseTest, ProgIdLeadsToItsClass) {
    ASSERT_EQ(WriteRegistryText(HKEY_CLASSES_ROOT, "Some.Thing\\CLSID", "",
                                "{0a0b0c0d-1111-4222-8333-000000000044}"),
              ERROR_SUCCESS);
    CLSID clsid{};
    // The ProgID is looked up in another case than it was written, and the GUID was stored in
    // lower-case hex, so neither may depend on case.
    ASSERT_EQ(CLSIDFromProgID(u"some.thing", &clsid), S_OK);
    EXPECT_EQ(clsid, kClass);
    EXPECT_EQ(CLSIDFromProgID(u"Other.Thing", &clsid), CO_E_CLASSSTRING);
    // The variable still held kClass from the lookup before, so this shows that a failed lookup
    // clears it.
    EXPECT_EQ(clsid, CLSID{});
}

TEST_F(ObjbaseTest, CreationFailsCleanlyWithoutAUsableServer) {
    // A junk value, so that the null check proves the failing call wrote to the pointer.
    void* object = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);

    ASSERT_EQ(WriteRegistryText(HKEY_CLASSES_ROOT, std::string(kClassKey) + "\\InprocServer32", "",
                                (prefix_.path() / "missing.so").string()),
              ERROR_SUCCESS);
    // The class is now registered but its file does not exist, which gives a different error from
    // an unknown class. Asking for a local server ignores the InprocServer32 entry and finds no
    // class again.
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CO_E_DLLNOTFOUND);
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
}

TEST_F(ObjbaseTest, CategoryManagerRecordsAndRemovesImplementedCategories) {
    ICatRegister* categories = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICatRegister, reinterpret_cast<void**>(&categories)),
              S_OK);
    CATID both[] = {CATID_SafeForScripting, CATID_SafeForInitializing};
    ASSERT_EQ(categories->RegisterClassImplCategories(kClass, 2, both), S_OK);
    const std::string implemented = std::string(kClassKey) + "\\Implemented Categories\\";
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT,
                            (implemented + "{7DD95801-9882-11CF-9FA9-00AA006C42C4}").c_str(), 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // Only the first category is taken away; the second key must still open afterwards.
    ASSERT_EQ(categories->UnRegisterClassImplCategories(kClass, 1, &both[0]), S_OK);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT,
                            (implemented + "{7DD95802-9882-11CF-9FA9-00AA006C42C4}").c_str(), 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(categories->UnRegisterClassImplCategories(kClass, 1, &both[1]), S_OK);
    // Removing the last category also removes the "Implemented Categories" key that held it.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT,
                            (std::string(kClassKey) + "\\Implemented Categories").c_str(), 0,
                            KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    categories->Release();
}

}  // namespace

namespace {

// Whether this process has the file loaded, asked without loading it.
bool Loaded(const char* path) {
    // RTLD_NOLOAD gives a handle only for a module already in the process, but that handle counts
    // as a reference. Without the dlclose the check itself would keep the module loaded.
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle != nullptr;
}

TEST_F(ObjbaseTest, ServersAreLoadedOnDemandAndFreedOnlyWhenTheyAllowIt) {
    ASSERT_EQ(WriteRegistryText(HKEY_CLASSES_ROOT, std::string(kClassKey) + "\\InprocServer32", "",
                                KVO_TEST_SERVER_PATH),
              ERROR_SUCCESS);
    // The later checks mean something only if nothing in this process has loaded the module
    // before.
    ASSERT_FALSE(Loaded(KVO_TEST_SERVER_PATH));
    IUnknown* object = nullptr;
    ASSERT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    EXPECT_TRUE(Loaded(KVO_TEST_SERVER_PATH));
    CoFreeUnusedLibraries();  // an object is alive: the server stays
    EXPECT_TRUE(Loaded(KVO_TEST_SERVER_PATH));
    object->Release();
    // The release brought the server's count to zero, so it now agrees to be unloaded.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(Loaded(KVO_TEST_SERVER_PATH));
}

}  // namespace
