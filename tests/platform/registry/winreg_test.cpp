// The Reg* calls against a real hive in a temporary prefix: names without regard to case, the
// size protocol, enumeration, deletion, rights and handles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registry_fixture.h"

namespace kvo::testing {
namespace {

using WinRegTest = RegistryTest;

TEST_F(WinRegTest, KeyAndValueNamesIgnoreCaseAndKeepTheFirstSpelling) {
    HKEY created = Create(HKEY_LOCAL_MACHINE, "Software\\Kelvora");
    ASSERT_EQ(SetText(created, "AppDir", "/opt/kvo"), ERROR_SUCCESS);
    // Writing under another spelling replaces the data but keeps the name "AppDir"; the
    // enumeration below finds that one value and nothing at index 1.
    ASSERT_EQ(SetText(created, "APPDIR", "/srv/kvo"), ERROR_SUCCESS);  // same value, new data

    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\kelvora", 0, KEY_READ, &opened),
              ERROR_SUCCESS);
    EXPECT_EQ(Get(opened, "appdir"), std::string("/srv/kvo\0", 9));

    char name[64];
    // Going in, size is the room in the buffer, NUL included; coming back, it is the length of the
    // name without the NUL. That is why the name is built from the buffer and size.
    DWORD size = sizeof name;
    ASSERT_EQ(RegEnumValueA(opened, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(name, size), "AppDir");
    EXPECT_EQ(RegEnumValueA(opened, 1, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    EXPECT_NE(HiveText().find("[HKEY_LOCAL_MACHINE\\Software\\Kelvora]"), std::string::npos);
    RegCloseKey(opened);
    RegCloseKey(created);
}

TEST_F(WinRegTest, QueryFollowsTheSizeProtocol) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Kelvora");
    ASSERT_EQ(SetText(key, "LibDir", "/lib"), ERROR_SUCCESS);  // 5 bytes with the NUL
    struct Case {
        const char* what;
        bool with_buffer;
        DWORD room;
        LONG status;
        DWORD size_after;
    };
    // The stored text takes 5 bytes, so 4 is the largest room that fails and 5 the smallest that
    // works. In every case the call reports 5: a caller that was refused learns how much to
    // allocate, and one with 64 bytes learns how many of them count.
    const Case cases[] = {
        {"no buffer asks for the size, NUL included", false, 0, ERROR_SUCCESS, 5},
        {"one byte short", true, 4, ERROR_MORE_DATA, 5},
        {"empty buffer", true, 0, ERROR_MORE_DATA, 5},
        {"exact fit", true, 5, ERROR_SUCCESS, 5},
        {"room to spare reports the real size", true, 64, ERROR_SUCCESS, 5},
    };
    for (const Case& c : cases) {
        char buffer[64] = "sentinel";
        DWORD size = c.room;
        // Starts from a value that is not REG_SZ, so the check below shows that the call fills in
        // the type even when the data does not fit.
        DWORD type = 0xdeadbeef;
        EXPECT_EQ(
            RegQueryValueExA(key, "LibDir", nullptr, &type,
                             c.with_buffer ? reinterpret_cast<LPBYTE>(buffer) : nullptr, &size),
            c.status)
            << c.what;
        EXPECT_EQ(size, c.size_after) << c.what;
        EXPECT_EQ(type, REG_SZ) << c.what;
        if (c.status == ERROR_SUCCESS && c.with_buffer) {
            EXPECT_EQ(std::string(buffer, size), std::string("/lib\0", 5)) << c.what;
        }
    }
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "missing", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    char buffer[8];
    // A buffer without a size is refused, because the call could not know how much room there is.
    EXPECT_EQ(RegQueryValueExA(key, "LibDir", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer),
                               nullptr),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

TEST_F(WinRegTest, StoresEveryTypeAsGivenAndTheEmptyNameIsTheDefault) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Types");
    const DWORD number = 0x1F;
    struct Case {
        const char* name;
        DWORD type;
        std::string data;
    };
    // The registry keeps type and bytes as given and does not repair them: text without its NUL
    // stays at three bytes, and a list keeps both closing NULs. Lengths are explicit since several
    // values contain NULs inside.
    const std::vector<Case> cases = {
        {"text", REG_SZ, std::string("a\\b\"c\0", 6)},
        {"text without its NUL", REG_SZ, "abc"},
        {"text with a line break", REG_SZ, std::string("two\r\nlines\0", 11)},
        {"expand", REG_EXPAND_SZ, std::string("%HOME%\0", 7)},
        {"number", REG_DWORD, std::string(reinterpret_cast<const char*>(&number), 4)},
        {"bytes", REG_BINARY, std::string("\x00\xff\x10", 3)},
        {"no bytes", REG_BINARY, ""},
        {"list", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
        {"qword", REG_QWORD, std::string(8, '\x7f')},
    };
    for (const Case& c : cases) {
        // Calls the API directly because SetText adds a NUL to the count, which would change the
        // binary, the empty and the unterminated cases.
        ASSERT_EQ(
            RegSetValueExA(key, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                           static_cast<DWORD>(c.data.size())),
            ERROR_SUCCESS)
            << c.name;
    }
    // A null name here and the empty name in the check below reach the same default value.
    ASSERT_EQ(SetText(key, nullptr, "default"), ERROR_SUCCESS);

    // Only the cached hive is dropped, not the key handles, so the open key must go on working
    // against the tree reloaded from disk. Without this step the test could pass on cached data
    // alone.
    platform::registry::HiveStore::ResetForTesting();  // read everything back from the file
    for (const Case& c : cases) {
        DWORD type = 0;
        EXPECT_EQ(Get(key, c.name, &type), c.data) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    EXPECT_EQ(Get(key, ""), std::string("default\0", 8));
    // A line break in a value name is refused, like one in a key name, because the hive file is
    // made of lines.
    EXPECT_EQ(RegSetValueExA(key, "bad\nname", 0, REG_SZ, nullptr, 0), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

TEST_F(WinRegTest, EnumeratesSubKeysInNameOrderAndValuesInTheOrderSet) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\List");
    // Created out of order on purpose: sub-keys must come back sorted by name, while the values
    // set below must keep the order z, a, m.
    for (const char* name : {"beta", "Alpha", "gamma"}) {
        RegCloseKey(Create(key, name));
    }
    for (const char* name : {"z", "a", "m"}) {
        ASSERT_EQ(SetText(key, name, name), ERROR_SUCCESS);
    }
    std::vector<std::string> keys;
    char name[16];
    DWORD size = sizeof name;
    // Each call replaces size with the length of the name it returned, so it is set back to the
    // full room before the next one. Without that, a longer name after a short one would fail with
    // ERROR_MORE_DATA and end the loop early.
    for (DWORD i = 0;
         RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, size = sizeof name) {
        keys.emplace_back(name, size);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "beta", "gamma"}));

    std::vector<std::string> values;
    for (DWORD i = 0;
         RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, size = sizeof name) {
        values.emplace_back(name, size);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"z", "a", "m"}));

    size = 5;  // "Alpha" needs 6 with its NUL
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    size = sizeof name;
    // Three sub-keys have the indexes 0 to 2, so 3 is the first past the end.
    EXPECT_EQ(RegEnumKeyExA(key, 3, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);

    DWORD sub_keys = 0;
    DWORD value_count = 0;
    DWORD longest = 0;
    // The longest name is counted without its NUL: "Alpha" and "gamma" give 5. A caller sizing a
    // buffer from it must add one, as the refused 5-byte buffer above shows.
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &sub_keys, &longest, nullptr,
                               &value_count, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(sub_keys, 3u);
    EXPECT_EQ(value_count, 3u);
    EXPECT_EQ(longest, 5u);
    RegCloseKey(key);
}

TEST_F(WinRegTest, CreateReportsWhetherTheKeyIsNew) {
    DWORD disposition = 0;
    HKEY key = nullptr;
    // The same call runs twice: the first round creates the key, the second finds it. Closing the
    // handle between rounds does not remove the key.
    for (DWORD expected : {REG_CREATED_NEW_KEY, REG_OPENED_EXISTING_KEY}) {
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\A\\B\\C", 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, &key, &disposition),
                  ERROR_SUCCESS);
        EXPECT_EQ(disposition, expected);
        RegCloseKey(key);
    }
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\a\\b", 0, KEY_READ, &key),
              ERROR_SUCCESS);  // the parents were made too
    RegCloseKey(key);
}

TEST_F(WinRegTest, DeleteTreeRemovesEverythingBelowAndDeleteKeyOnlyLeaves) {
    HKEY top = Create(HKEY_LOCAL_MACHINE, "Software\\Top");
    HKEY leaf = Create(top, "Middle\\Leaf");
    ASSERT_EQ(SetText(leaf, "v", "x"), ERROR_SUCCESS);

    // Middle still has the sub-key Leaf, so the plain delete refuses it. RegDeleteTreeA, used
    // next, takes the whole branch, values included.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Top\\Middle"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(top, "Middle\\Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "software\\TOP"), ERROR_SUCCESS);

    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Top", 0, KEY_READ, &gone),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(gone, nullptr);
    // The handle to Leaf is still open but its key is gone. It reports ERROR_KEY_DELETED, which a
    // caller can tell apart from a missing value or a closed handle.
    EXPECT_EQ(Get(leaf, "v"), "<error " + std::to_string(ERROR_KEY_DELETED) + ">");
    EXPECT_EQ(SetText(leaf, "v", "y"), ERROR_KEY_DELETED);  // a deleted key is not brought back
    EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Top"), ERROR_FILE_NOT_FOUND);

    HKEY other = Create(HKEY_LOCAL_MACHINE, "Software\\Other\\Child");
    // The child goes first; only then is Other a leaf that the plain delete accepts. The file is
    // searched afterwards to show that the deletions reached the disk.
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Other\\Child"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Other"), ERROR_SUCCESS);
    EXPECT_EQ(HiveText().find("Other"), std::string::npos);
    for (HKEY key : {top, leaf, other}) {
        RegCloseKey(key);
    }
}

TEST_F(WinRegTest, DeleteTreeWithoutSubKeyEmptiesTheKeyItself) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Box");
    RegCloseKey(Create(key, "Inner"));
    ASSERT_EQ(SetText(key, "v", "x"), ERROR_SUCCESS);
    // With no sub-key named, the key loses its sub-keys and values but stays itself. The handle
    // therefore remains usable, and the later delete of "v" reports a missing value, not a deleted
    // key.
    ASSERT_EQ(RegDeleteTreeA(key, nullptr), ERROR_SUCCESS);
    // Both counts start at 1 so that the zeros must come from the call.
    DWORD sub_keys = 1;
    DWORD values = 1;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &sub_keys, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(sub_keys, 0u);
    EXPECT_EQ(values, 0u);
    EXPECT_EQ(RegDeleteValueA(key, "v"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(WinRegTest, ReadOnlyHandlesRefuseWritesAndClosedHandlesAreInvalid) {
    // The key is made through a handle with full access, then opened again for reading. The
    // refusals below thus come from the rights of the second handle, not from the key.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, "Software\\Kelvora"));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kelvora", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    const std::string before = HiveText();
    HKEY child = nullptr;
    EXPECT_EQ(SetText(key, "v", "x"), ERROR_ACCESS_DENIED);
    // The value "v" does not exist, yet the answer is ERROR_ACCESS_DENIED: rights are checked
    // before the name is looked up.
    EXPECT_EQ(RegDeleteValueA(key, "v"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyExA(key, "Child", 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeA(key, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(HiveText(), before);

    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    DWORD size = 0;
    // A closed handle must not reach the key it once stood for, and closing it again is an error
    // as well.
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);  // the roots stay open
}

TEST_F(WinRegTest, ClassesRootIsSoftwareClassesOfTheMachine) {
    // Both roots lead to one place in the hive, so what is written through HKEY_CLASSES_ROOT is
    // read here through HKEY_LOCAL_MACHINE, in other letter case.
    HKEY progid = Create(HKEY_CLASSES_ROOT, "Mardle.Detection_KVOX\\CLSID");
    ASSERT_EQ(SetText(progid, "", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), ERROR_SUCCESS);
    HKEY same = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\mardle.detection_kvox\\clsid",
                            0, KEY_READ, &same),
              ERROR_SUCCESS);
    // 38 characters with the braces, plus the NUL, make 39. The value was set under the empty name
    // and is read with a null one.
    EXPECT_EQ(Get(same, nullptr), std::string("{6F9619FF-8B86-D011-B42D-00C04FC964FF}\0", 39));
    RegCloseKey(same);
    RegCloseKey(progid);
}

TEST_F(WinRegTest, AnEmptyHiveHasItsRootsButNoFile) {
    HKEY key = nullptr;
    // An empty sub-key path opens the root itself. This works for HKEY_CLASSES_ROOT although the
    // empty hive holds no Software\Classes key, and listing it simply finds nothing.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "", 0, KEY_READ, &key), ERROR_SUCCESS);
    char name[8];
    DWORD size = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kelvora", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(HivePath()));  // reading never writes
}

TEST_F(WinRegTest, BadSubKeyPathsAreRefused) {
    // Each path breaks one rule. The last name has 256 characters, one above the limit.
    const std::string paths[] = {
        "\\Software",                          // an empty first name
        "Software\\\\Kelvora",                 // an empty name inside
        "Software\\Line\nBreak",               // a line break would split the hive's key line
        "Software\\" + std::string(256, 'x'),  // names hold at most 255 chars
    };
    for (const std::string& path : paths) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_INVALID_PARAMETER)
            << path;
        EXPECT_EQ(key, nullptr);
    }
    // Three of the paths begin with a good "Software". No file may exist, so a path is checked as
    // a whole before any part of it is created.
    EXPECT_FALSE(std::filesystem::exists(HivePath()));
}

}  // namespace
}  // namespace kvo::testing
