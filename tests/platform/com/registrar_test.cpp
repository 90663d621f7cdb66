/*
 * Runs one registration script through the registrar and reads the registry back. Registering
 * creates the keys and values, registering again rebuilds the ForceRemove key, and unregistering
 * takes away what the script does not mark NoRemove. The fixture supplies the replacement that the
 * script needs before any test uses it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "com/registrar.h"
#include "com/registry_text.h"
#include "registry/winreg.h"
#include "support/registry_key.h"
#include "support/temp_dir.h"

namespace {

using platform::com::ReadRegistryText;

// Covers three kinds of key: Kept must survive unregistering, Owned is rebuilt on each
// registration, and Loose carries no flag. A text after "=" becomes the key's default value.
constexpr const char* kScript = R"(
HKCR
{
    NoRemove Kept
    {
        ForceRemove Owned = s '%NAME%'
        {
            Sub = s 'sub'
            val Count = d '7'
        }
    }
    Loose { Inner = s 'inner' }
}
)";

using kvo::testing::KeyExists;

class RegistrarTest : public testing::Test {
  protected:
    RegistrarTest() { registrar_.AddReplacement("NAME", "the name"); }
    kvo::testing::TempPrefix prefix_;
    platform::com::Registrar registrar_;
};

TEST_F(RegistrarTest, RegisterWritesKeysAndValues) {
    ASSERT_EQ(registrar_.Register(kScript), S_OK);
    EXPECT_EQ(ReadRegistryText(HKEY_CLASSES_ROOT, "Kept\\Owned"), "the name");
    EXPECT_EQ(ReadRegistryText(HKEY_CLASSES_ROOT, "Kept\\Owned\\Sub"), "sub");
    EXPECT_EQ(ReadRegistryText(HKEY_CLASSES_ROOT, "Loose\\Inner"), "inner");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Kept\\Owned", 0, KEY_READ, &key), ERROR_SUCCESS);
    // The size goes in as the room in the buffer, so it must be set before the call.
    DWORD type = 0, count = 0, size = sizeof count;
    EXPECT_EQ(
        RegQueryValueExA(key, "Count", nullptr, &type, reinterpret_cast<BYTE*>(&count), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(count, 7u);
    RegCloseKey(key);
}

TEST_F(RegistrarTest, ForceRemoveRewritesTheKeyFromScratch) {
    ASSERT_EQ(registrar_.Register(kScript), S_OK);
    // A subkey the script knows nothing about; it can disappear only if the second registration
    // deletes Owned before writing it.
    ASSERT_EQ(platform::com::WriteRegistryText(HKEY_CLASSES_ROOT, "Kept\\Owned\\Stale", "", "x"),
              ERROR_SUCCESS);
    ASSERT_EQ(registrar_.Register(kScript), S_OK);
    EXPECT_FALSE(KeyExists("Kept\\Owned\\Stale"));
    EXPECT_EQ(ReadRegistryText(HKEY_CLASSES_ROOT, "Kept\\Owned\\Sub"), "sub");
}

TEST_F(RegistrarTest, UnregisterRemovesAllButNoRemoveKeysAndToleratesAbsence) {
    // Stands for another component's data under the shared key, which unregistering must leave
    // alone.
    ASSERT_EQ(platform::com::WriteRegistryText(HKEY_CLASSES_ROOT, "Kept\\Other", "", "y"),
              ERROR_SUCCESS);
    ASSERT_EQ(registrar_.Register(kScript), S_OK);
    ASSERT_EQ(registrar_.Unregister(kScript), S_OK);
    EXPECT_TRUE(KeyExists("Kept"));
    EXPECT_TRUE(KeyExists("Kept\\Other"));
    EXPECT_FALSE(KeyExists("Kept\\Owned"));
    EXPECT_FALSE(KeyExists("Loose"));
    // By now the script's removable keys are gone, and that still counts as success.
    EXPECT_EQ(registrar_.Unregister(kScript), S_OK);
}

TEST_F(RegistrarTest, ABrokenScriptWritesNothing) {
    // The replacement is unknown, so the script is refused before its key is created.
    EXPECT_EQ(registrar_.Register("HKCR { Fresh = s '%MISSING%' }"), DISP_E_EXCEPTION);
    EXPECT_FALSE(KeyExists("Fresh"));
}

}  // namespace
