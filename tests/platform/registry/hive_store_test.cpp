// The hive file shared between processes: values outlive the process that set them, concurrent
// writers lose nothing, a writer killed at any moment leaves a whole hive, and a damaged file is
// reported and never written over. The other process is the real hive_writer program.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "registry/reg_parser.h"
#include "registry_fixture.h"
#include "support/child_process.h"

namespace kvo::testing {
namespace {

using HiveStoreTest = RegistryTest;

// The real hive_writer program with these arguments.
ChildProcess Spawn(std::vector<std::string> args) {
    args.insert(args.begin(), KVO_HIVE_WRITER);
    return ChildProcess(std::move(args));
}

TEST_F(HiveStoreTest, ValuesOutliveTheProcessThatSetThemAndChangesFromOthersAreSeen) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Shared");
    ASSERT_EQ(SetText(key, "mine", "1"), ERROR_SUCCESS);
    ASSERT_EQ(Get(key, "theirs0"), "<error " + std::to_string(ERROR_FILE_NOT_FOUND) + ">");

    ASSERT_EQ(Spawn({"set", "Software\\Shared", "theirs", "1"}).Wait(), 0);

    // This process has the hive cached; the other's write must still show.
    EXPECT_EQ(Get(key, "theirs0"), std::string("theirs0\0", 8));
    EXPECT_EQ(Get(key, "mine"), std::string("1\0", 2));  // and the other kept ours
    RegCloseKey(key);
}

TEST_F(HiveStoreTest, TwoProcessesSettingAThousandValuesEachLoseNone) {
    constexpr int kCount = 1000;
    ChildProcess first = Spawn({"set", "Software\\Race", "a", std::to_string(kCount)});
    ChildProcess second = Spawn({"set", "Software\\Race", "b", std::to_string(kCount)});
    ASSERT_EQ(first.Wait(), 0);
    ASSERT_EQ(second.Wait(), 0);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Race", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 2u * kCount);
    for (const char* prefix : {"a", "b"}) {
        for (int i = 0; i < kCount; ++i) {
            std::string name = prefix + std::to_string(i);
            ASSERT_EQ(Get(key, name.c_str()), name + '\0');
        }
    }
    RegCloseKey(key);
}

TEST_F(HiveStoreTest, AWriterKilledAtAnyMomentLeavesAWholeHive) {
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> delay_us(0, 30000);
    int hives_seen = 0;
    for (int round = 0; round < 40; ++round) {
        ChildProcess writer = Spawn({"churn", "Software\\Churn"});
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ASSERT_EQ(writer.Stop(SIGKILL), 128 + SIGKILL);
        if (!std::filesystem::exists(HivePath())) {
            continue;  // killed before its first write
        }
        ++hives_seen;
        std::string text = HiveText();
        EXPECT_NO_THROW(platform::registry::RegParser::Parse(text)) << "round " << round;
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Churn", 0, KEY_READ, &key),
                  ERROR_SUCCESS)
            << "round " << round;
        RegCloseKey(key);
    }
    EXPECT_GT(hives_seen, 0);
    // The surviving hive still takes writes.
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Churn");
    EXPECT_EQ(SetText(key, "after", "ok"), ERROR_SUCCESS);
    EXPECT_EQ(Get(key, "after"), std::string("ok\0", 3));
    RegCloseKey(key);
}

TEST_F(HiveStoreTest, ADamagedHiveFailsEveryCallAndStaysByteForByte) {
    const std::string damaged[] = {
        "",  // empty: not a hive at all
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n",  // another format
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"unterminated\n",        // torn string
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex:01,02,\\\n",          // cut inside hex data
        "REGEDIT4\n\"v\"=dword:00000001\n",      // a value outside any key
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n",  // a root this hive lacks
        std::string("\x7f"
                    "ELF\x02\x01\x01\0\0\0",
                    10),  // some other file
    };
    for (const std::string& content : damaged) {
        platform::registry::HiveStore::ResetForTesting();
        {
            std::ofstream file(HivePath(), std::ios::binary | std::ios::trunc);
            file << content;
        }
        HKEY key = nullptr;
        DWORD size = 0;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "A", 0, KEY_READ, &key), ERROR_BADDB);
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "A", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_BADDB);
        EXPECT_EQ(SetText(HKEY_LOCAL_MACHINE, "v", "x"), ERROR_BADDB);
        EXPECT_EQ(RegQueryValueExA(HKEY_LOCAL_MACHINE, "v", nullptr, nullptr, nullptr, &size),
                  ERROR_BADDB);
        EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "A"), ERROR_BADDB);
        EXPECT_EQ(HiveText(), content);
    }
}

TEST_F(HiveStoreTest, ARepairedHiveIsReadAgain) {
    {
        std::ofstream file(HivePath(), std::ios::binary);
        file << "garbage\n";
    }
    EXPECT_EQ(SetText(HKEY_LOCAL_MACHINE, "v", "x"), ERROR_BADDB);
    {
        std::ofstream file(HivePath(), std::ios::binary | std::ios::trunc);
        file << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Kelvora]\n\"AppDir\"=\"/opt/kvo\"\n";
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kelvora", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(Get(key, "AppDir"), std::string("/opt/kvo\0", 9));
    RegCloseKey(key);
}

}  // namespace
}  // namespace kvo::testing
