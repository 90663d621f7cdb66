// What DllRegisterServer writes and DllUnregisterServer removes, in a temporary prefix.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "com/objbase.h"
#include "com/registry_text.h"
#include "com/winnls.h"
#include "control/detection_ids.h"
#include "control_fixture.h"
#include "registry/winreg.h"
#include "support/registry_key.h"
#include "version/winver.h"

namespace kvo::testing {

namespace {

using platform::com::ReadRegistryText;

// All three are relative to HKEY_CLASSES_ROOT. The AppID and the type library share one GUID in
// separate branches, so removing one must not be mistaken for removing the other.
const std::string kClass = "CLSID\\{38995E9C-41CE-4896-8649-6047660C51F2}";
const std::string kAppId = "{4D934B74-F248-477C-B9DE-C8D841C48F25}";
const std::string kLibrary = "TypeLib\\{4D934B74-F248-477C-B9DE-C8D841C48F25}";

std::string ModulePath() {
    // Resolves links and relative parts, because the entries are compared with the full path as
    // text. It throws when the module file does not exist.
    return std::filesystem::canonical(KVO_MODULE_PATH).string();
}

struct Entry {
    std::string key;
    std::string name;  // empty: the default value
    std::string value;
};

// The tests find the class registered without registering it first, so the fixture has to have
// done that by the time a test body starts.
class Registration : public ControlFixture {};

TEST_F(Registration, WritesTheServersEntries) {
    // The ProgID with the suffix .1 names one version, and the one without it points there through
    // CurVer. HELPDIR is the directory that holds the module, not the module itself.
    const Entry entries[] = {
        {"AppID\\" + kAppId, "", "Mardle"},
        {"AppID\\Mardle3.DLL", "AppID", kAppId},
        {"Mardle.Detection_KVOX.1", "", "Kelvora Class"},
        {"Mardle.Detection_KVOX.1\\CLSID", "", "{38995E9C-41CE-4896-8649-6047660C51F2}"},
        {"Mardle.Detection_KVOX", "", "Kelvora Class"},
        {"Mardle.Detection_KVOX\\CLSID", "", "{38995E9C-41CE-4896-8649-6047660C51F2}"},
        {"Mardle.Detection_KVOX\\CurVer", "", "Mardle.Detection_KVOX.1"},
        {kClass, "", "Kelvora Class"},
        {kClass, "AppID", kAppId},
        {kClass + "\\ProgID", "", "Mardle.Detection_KVOX.1"},
        {kClass + "\\VersionIndependentProgID", "", "Mardle.Detection_KVOX"},
        {kClass + "\\InprocServer32", "", ModulePath()},
        {kClass + "\\InprocServer32", "ThreadingModel", "apartment"},
        {kClass + "\\TypeLib", "", "{4D934B74-F248-477C-B9DE-C8D841C48F25}"},
        {kLibrary + "\\1.0", "", "Mardle 1.0 Type Library"},
        {kLibrary + "\\1.0\\0\\win32", "", ModulePath()},
        {kLibrary + "\\1.0\\FLAGS", "", "0"},
        {kLibrary + "\\1.0\\HELPDIR", "", std::filesystem::path(ModulePath()).parent_path()},
    };
    for (const Entry& entry : entries) {
        // A missing entry is read as no value, which equals no text, not even an empty one, so it
        // fails the comparison.
        EXPECT_EQ(ReadRegistryText(HKEY_CLASSES_ROOT, entry.key, entry.name), entry.value)
            << entry.key << " " << entry.name;
    }
    // These keys carry no value to compare, so only their presence is checked. The two categories
    // are the standard ones for scripting and for initialising from data.
    const char* keys[] = {"\\Programmable",
                          "\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}",
                          "\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}"};
    for (const char* key : keys) {
        EXPECT_TRUE(KeyExists(kClass + key)) << key;
    }
}

TEST_F(Registration, RegisteringAgainRewritesTheClassFromScratch) {
    ASSERT_EQ(platform::com::WriteRegistryText(HKEY_CLASSES_ROOT, kClass + "\\Stale", "", "x"),
              ERROR_SUCCESS);
    // The first leftover is a whole key that registration does not know; this one is a value
    // inside a key that it writes itself. Both vanish only if the class key is deleted before it
    // is written anew.
    ASSERT_EQ(
        platform::com::WriteRegistryText(HKEY_CLASSES_ROOT, kClass + "\\Programmable", "left", "y"),
        ERROR_SUCCESS);
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    EXPECT_FALSE(KeyExists(kClass + "\\Stale"));
    EXPECT_EQ(ReadRegistryText(HKEY_CLASSES_ROOT, kClass + "\\Programmable", "left"), std::nullopt);
    EXPECT_TRUE(KeyExists(kClass + "\\Implemented Categories"));
    EXPECT_EQ(ReadRegistryText(HKEY_CLASSES_ROOT, kClass + "\\InprocServer32"), ModulePath());
}

TEST_F(Registration, UnregisteringLeavesOnlyTheSharedKeys) {
    // A neighbour's class under the same parent. CLSID and AppID are shared by all servers, so
    // removing either of them as a whole would take this key along.
    ASSERT_EQ(platform::com::WriteRegistryText(HKEY_CLASSES_ROOT, "CLSID\\{other}", "", "o"),
              ERROR_SUCCESS);
    ASSERT_EQ(CallExport("DllUnregisterServer"), S_OK);
    EXPECT_TRUE(KeyExists("CLSID"));
    EXPECT_TRUE(KeyExists("AppID"));
    EXPECT_TRUE(KeyExists("CLSID\\{other}"));
    const std::string gone[] = {kClass,
                                "Mardle.Detection_KVOX",
                                "Mardle.Detection_KVOX.1",
                                "AppID\\" + kAppId,
                                "AppID\\Mardle3.DLL",
                                kLibrary};
    for (const std::string& key : gone) {
        EXPECT_FALSE(KeyExists(key)) << key;
    }
    CLSID clsid{};
    // With its ProgID entry gone the name can no longer be turned into a class, although CLSID
    // itself is still there.
    EXPECT_EQ(CLSIDFromProgID(u"Mardle.Detection_KVOX", &clsid), CO_E_CLASSSTRING);
    // A second unregistration finds nothing to remove and still succeeds.
    EXPECT_EQ(CallExport("DllUnregisterServer"), S_OK);
}

TEST_F(Registration, AFailingRegistryWriteIsReported) {
    // The control is given up first, so that no instance is alive while its registry is
    // unreadable.
    control_->Release();
    control_ = nullptr;
    // The stream is a temporary, closed at the end of this statement, so the broken text is on
    // disk before the module reads it. Opening it also discards the valid contents.
    std::ofstream(prefix_.path() / "registry.reg") << "this is not a hive\n";
    HRESULT hr = CallExport("DllRegisterServer");
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_BADDB));
}

TEST_F(Registration, TheModuleServesOnlyItsOwnClass) {
    const CLSID other = {0x0BADC0DE, 0x1, 0x4002, {0x80, 3, 0, 0, 0, 0, 0, 1}};
    // Points a foreign class at this module, so that COM loads it and asks for a class it does not
    // have. Without the entry, the call would fail before reaching the module. The text and other
    // must name the same GUID: 0x1 is 0001, 0x4002 is 4002, and the bytes 0x80, 3 are 8003.
    ASSERT_EQ(
        platform::com::WriteRegistryText(
            HKEY_CLASSES_ROOT, "CLSID\\{0BADC0DE-0001-4002-8003-000000000001}\\InprocServer32", "",
            ModulePath()),
        ERROR_SUCCESS);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
}

}  // namespace

}  // namespace kvo::testing

namespace kvo::testing {

namespace {

TEST(ModuleFile, CarriesItsVersionStamp) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(KVO_MODULE_PATH, &handle);
    ASSERT_GT(size, 0u);
    // VerQueryValueA returns pointers into this block, so it has to outlive every text read from
    // it.
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(KVO_MODULE_PATH, handle, size, block.data()));
    // 040904b0 is the language and code page of the string table: 0409 for US English and 04b0 for
    // Unicode. A lookup under another pair would not find these strings.
    const std::pair<const char*, const char*> entries[] = {
        {"\\StringFileInfo\\040904b0\\FileVersion", "4, 0, 0, 15"},
        {"\\StringFileInfo\\040904b0\\ProductVersion", "4, 0, 0, 15"},
        {"\\StringFileInfo\\040904b0\\InternalName", "Mardle_kvox.dll"},
        {"\\StringFileInfo\\040904b0\\OriginalFilename", "Mardle_kvox.so"},
    };
    for (const auto& [path, value] : entries) {
        void* text = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(block.data(), path, &text, &length)) << path;
        EXPECT_EQ(std::string(static_cast<const char*>(text)), value) << path;
    }
}

}  // namespace

}  // namespace kvo::testing

namespace kvo::testing {

namespace {

class RegistrationLocale : public ControlFixture {};

// The module works on the calling thread's locale: it sets the system default while it writes
// and gives the caller's own locale back, after success and after failure alike.
TEST_F(RegistrationLocale, IsRestoredAfterRegisteringAndUnregistering) {
    const char* exports[] = {"DllRegisterServer", "DllUnregisterServer"};
    for (const char* name : exports) {
        // Set anew for each export, so that a locale left behind by the first call cannot
        // influence the second.
        ASSERT_TRUE(SetThreadLocale(0x0409));
        EXPECT_EQ(CallExport(name), S_OK) << name;
        EXPECT_EQ(GetThreadLocale(), 0x0409u) << name;
    }
    std::ofstream(prefix_.path() / "registry.reg") << "this is not a hive\n";
    // Differs from the locale used in the loop, so that going back to that earlier one, or to a
    // fixed default, would be noticed on the failing path.
    ASSERT_TRUE(SetThreadLocale(0x040C));
    EXPECT_TRUE(FAILED(CallExport("DllRegisterServer")));
    EXPECT_EQ(GetThreadLocale(), 0x040Cu);
}

}  // namespace

}  // namespace kvo::testing
