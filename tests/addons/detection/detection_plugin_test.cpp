// The built detection plug-in, loaded with dlopen and driven through its exports: against fake
// /proc and /sys trees, against files meant to crash or hang it, and on this machine.
#include <dlfcn.h>
#include <gtest/gtest.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#include <kvo/plugin.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sources/identity_hasher.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

struct Record {
    std::string id;
    std::string index;
    std::string value;
    std::string detail;
};

class DetectionPlugin {
  public:
    DetectionPlugin() : handle_(dlopen(KVO_DETECTION_PLUGIN, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ != nullptr) {
            set_config_ = reinterpret_cast<KvoSetConfigFunction>(dlsym(handle_, "SetConfig"));
            get_system_ = reinterpret_cast<KvoGetSystemFunction>(dlsym(handle_, "GetSystem"));
        }
    }
    DetectionPlugin(const DetectionPlugin&) = delete;
    DetectionPlugin& operator=(const DetectionPlugin&) = delete;

    // Loaded once and never closed, as the control keeps it: its state lives until the end.
    static DetectionPlugin& Instance() {
        static DetectionPlugin* plugin = new DetectionPlugin();
        return *plugin;
    }

    bool Loaded() const { return set_config_ != nullptr && get_system_ != nullptr; }
    KvoSetConfigFunction set_config() const { return set_config_; }
    KvoGetSystemFunction get_system() const { return get_system_; }

    int Configure(const std::string& items) {
        std::string config = "<?xml version=\"1.0\"?><config>" + items + "</config>\n";
        return set_config_(config.c_str());
    }

    std::string Detect() {
        const char* text = nullptr;
        EXPECT_EQ(get_system_("", &text), 0);
        return text == nullptr ? std::string() : std::string(text);
    }

  private:
    void* handle_;
    KvoSetConfigFunction set_config_ = nullptr;
    KvoGetSystemFunction get_system_ = nullptr;
};

std::string Item(const std::string& id, const std::string& value) {
    return "<item id=\"" + id + "\">" + value + "</item>";
}

// Splits the detection text; every line must hold exactly 8 fields and end with "\n".
std::vector<Record> Records(const std::string& text) {
    std::vector<Record> records;
    EXPECT_TRUE(text.empty() || text.back() == '\n');
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> fields;
        std::size_t field_start = 0;
        while (true) {
            std::size_t tab = line.find('\t', field_start);
            fields.push_back(line.substr(field_start, tab - field_start));
            if (tab == std::string::npos) {
                break;
            }
            field_start = tab + 1;
        }
        EXPECT_EQ(fields.size(), 8u) << line;
        if (fields.size() == 8) {
            EXPECT_EQ(fields[4], "") << "the score is the service's: " << line;
            records.push_back({fields[0], fields[3], fields[6], fields[7]});
        }
    }
    return records;
}

const Record* Find(const std::vector<Record>& records, const std::string& id,
                   const std::string& index = "0") {
    for (const Record& record : records) {
        if (record.id == id && record.index == index) {
            return &record;
        }
    }
    return nullptr;
}

class DetectionPluginTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(plugin_.Loaded()) << dlerror(); }

    // The installation's salt, which the plug-in keeps in the platform's state folder.
    std::string Salt() const {
        std::string salt;
        std::ifstream(prefix_.path() / "detection.salt") >> salt;
        return salt;
    }

    kvo::testing::TempPrefix prefix_;
    DetectionPlugin& plugin_ = DetectionPlugin::Instance();
};

struct Expected {
    const char* id;
    const char* index;
    const char* value;
    const char* detail;
};

TEST_F(DetectionPluginTest, ReportsTheDesktopTree) {
    ASSERT_EQ(plugin_.Configure(Item("detection_root", KVO_SYSFS_FIXTURES "/desktop")), 0);
    std::vector<Record> records = Records(plugin_.Detect());
    kvo::detection::IdentityHasher hasher(Salt());
    const std::string wired_mac = hasher.Hash("00:1a:2b:3c:4d:5e");
    const std::string wireless_mac = hasher.Hash("a0:b1:c2:d3:e4:f5");

    const Expected expected[] = {
        // cpuinfo's first processor, with the identity the scoring service matches on
        {"71061", "0", "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz",
         "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz (GenuineIntel family 6 model 158 stepping 10)"},
        {"71296", "0", "GenuineIntel", ""},
        {"71256", "0", "true", ""},   // cpu.intel
        {"71252", "0", "false", ""},  // cpu.amd
        {"71253", "0", "false", ""},  // cpu.celeron
        {"71258", "0", "false", ""},  // cpu.pentium
        {"71250", "0", "false", ""},  // cpu.athlon
        {"71255", "0", "false", ""},  // cpu.duron
        {"71254", "0", "12", ""},     // cpu.count: the online list 0-11, not cpuinfo's two blocks
        {"71257", "0", "true", ""},   // cpu.multiple
        {"71062", "0", "4700", ""},   // cpu.speed: cpufreq maximum in kHz, not cpuinfo's 800 MHz
        {"71063", "0", "15935", ""},  // ram.size: MemTotal 16318440 kB in whole MB
        {"71060", "0", "Debian GNU/Linux 12 (bookworm)", ""},
        {"71072", "0", "12", ""},
        {"71264", "0", "true", ""},    // os.64bit from the machine name x86_64
        {"71075", "0", "488386", ""},  // harddrive.size: 1000215216 sectors of 512 bytes
        {"71093", "0", "HL-DT-ST DVDRAM GH24NSD1", ""},  // sr0 is a drive, not a disk
        {"71294", "0", "American Megatrends Inc.", ""},
        {"2", "0", "F12 (2.17.1246)", ""},  // bios.name: the firmware's own text
        {"1", "0", "2.17.1246", ""},        // bios.version: its dotted number
        {"71171", "0", "Gigabyte Technology Co., Ltd.", ""},
        {"71170", "0", "Z370 AORUS Gaming 7", ""},
        {"71094", "0", "false", ""},  // chassis type 3 is a desktop
        // GPU 0: Intel, known device, subsystem not in the database, no PCIe link
        {"71064", "0", "Intel UHD Graphics 630", ""},
        {"71105", "0", "CoffeeLake-S GT2 [UHD Graphics 630]",
         "8086:3e92 1458:d000 CoffeeLake-S GT2 [UHD Graphics 630]"},
        {"71223", "0", "8086", ""},
        {"71224", "0", "3e92", ""},
        {"71334", "0", "1458", ""},
        {"71333", "0", "d000", ""},
        {"71231", "0", "PCI\\VEN_8086&DEV_3E92&SUBSYS_D0001458&REV_00", ""},
        {"71289", "0", "false", ""},
        {"71277", "0", "false", ""},
        {"71288", "0", "true", ""},
        {"71328", "0", "i915", ""},
        {"71329", "0", "1920x1080", ""},
        // GPU 1: NVIDIA on a x16 link; its disconnected 8K output does not count
        {"71064", "1", "NVIDIA GeForce GTX 1080", ""},
        {"71105", "1", "GP104 [GeForce GTX 1080]", "10de:1b80 1458:3702 GP104 [GeForce GTX 1080]"},
        {"71223", "1", "10de", ""},
        {"71224", "1", "1b80", ""},
        {"71334", "1", "1458", ""},
        {"71333", "1", "3702", ""},
        {"71231", "1", "PCI\\VEN_10DE&DEV_1B80&SUBSYS_37021458&REV_A1", ""},
        {"71289", "1", "true", ""},
        {"71277", "1", "false", ""},
        {"71288", "1", "false", ""},
        {"71328", "1", "nvidia", ""},
        {"71336", "1", "535.129.03", ""},  // video.version of the out-of-tree module
        {"71332", "1", "535.129.03", ""},  // video.nvdriver, NVIDIA's own name for it
        {"71221", "1", "true", ""},
        {"71090", "1", "PCI Express x16", ""},
        {"71329", "1", "3840x2160", ""},
        // GPU 2: AMD, PCI class 0x0380, with the memory amdgpu tells
        {"71064", "2", "AMD/ATI Radeon RX 6800/6800 XT / 6900 XT", ""},
        {"71105", "2", "Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]",
         "1002:73bf 1002:0e3a Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]"},
        {"71223", "2", "1002", ""},
        {"71224", "2", "73bf", ""},
        {"71334", "2", "1002", ""},
        {"71333", "2", "0e3a", ""},
        {"71231", "2", "PCI\\VEN_1002&DEV_73BF&SUBSYS_0E3A1002&REV_C1", ""},
        {"71289", "2", "false", ""},
        {"71277", "2", "true", ""},
        {"71288", "2", "false", ""},
        {"71328", "2", "amdgpu", ""},
        {"71087", "2", "16368", ""},
        {"71285", "2", "16368", ""},
        {"71291", "2", "32000", ""},
        {"71221", "2", "true", ""},
        {"71090", "2", "PCI Express", ""},  // width 0: unknown
        {"6", "0", "true", ""},             // motherboard.pci
        {"8", "0", "true", ""},             // motherboard.pcie
        // displays in connector order, each by its preferred (first) mode
        {"71214", "0", "2560x1440", ""},
        {"71214", "1", "1920x1080", ""},
        // sound cards: the Realtek codec names its driver; the Audigy is Creative by PCI vendor
        {"71066", "0", "HDA Intel PCH", ""},
        {"71071", "0", "6.1.0", ""},
        {"71325", "0", "false", ""},
        {"502", "0", "6.1.0", ""},
        {"71066", "1", "SB Audigy 2 ZS [SB0350]", ""},
        {"71071", "1", "6.1.0", ""},
        {"71325", "1", "true", ""},
        {"71092", "0", "3.1", ""},  // the highest root hub, " 3.10" read as 3.1
        // network devices with hardware behind them, addresses only hashed; a down link has no
        // speed
        {"71209", "0", wired_mac.c_str(), ""},
        {"71069", "0", "1000", ""},
        {"71209", "1", wireless_mac.c_str(), ""},
        {"71195", "0", "121.0.1", ""},  // Firefox: the newer of the package and /opt
        {"71193", "0", "8.0.1", ""},    // .NET: the installed runtime, not the removed one
    };
    for (const Expected& row : expected) {
        const Record* record = Find(records, row.id, row.index);
        ASSERT_NE(record, nullptr) << row.id << " #" << row.index;
        EXPECT_EQ(record->value, row.value) << row.id << " #" << row.index;
        EXPECT_EQ(record->detail, row.detail) << row.id << " #" << row.index;
    }
    // The free space comes from statvfs of the mounted partition, counted once for two mounts.
    const Record* free = Find(records, "71076");
    ASSERT_NE(free, nullptr);
    EXPECT_EQ(free->value.find_first_not_of("0123456789"), std::string::npos);
    // Nothing else: no placeholder board version, no lo/docker0, no address in the clear.
    EXPECT_EQ(records.size(), std::size(expected) + 1);
    for (const Record& record : records) {
        EXPECT_EQ(record.value.find("1a:2b"), std::string::npos);
    }
}

// An Arm machine: cpuinfo names no brand, only implementer and part; no online list, so the
// processor blocks are counted; a rolling release has no version.
TEST_F(DetectionPluginTest, ReportsAnArmTree) {
    ASSERT_EQ(plugin_.Configure(Item("detection_root", KVO_SYSFS_FIXTURES "/arm64")), 0);
    EXPECT_EQ(plugin_.Detect(),
              "71061\tcpu\tname\t0\t\t\tARM Cortex-A72\tARM Cortex-A72\n"
              "71296\tcpu\tmanufacturer\t0\t\t\tARM\t\n"
              "71256\tcpu\tintel\t0\t\t\tfalse\t\n"
              "71252\tcpu\tamd\t0\t\t\tfalse\t\n"
              "71253\tcpu\tceleron\t0\t\t\tfalse\t\n"
              "71258\tcpu\tpentium\t0\t\t\tfalse\t\n"
              "71250\tcpu\tathlon\t0\t\t\tfalse\t\n"
              "71255\tcpu\tduron\t0\t\t\tfalse\t\n"
              "71254\tcpu\tcount\t0\t\t\t4\t\n"
              "71257\tcpu\tmultiple\t0\t\t\ttrue\t\n"
              "71060\tos\tname\t0\t\t\tArch Linux ARM\t\n"
              "71264\tos\t64bit\t0\t\t\ttrue\t\n");
}

TEST_F(DetectionPluginTest, AnEmptyTreeReportsNothing) {
    kvo::testing::TempDir empty;
    ASSERT_EQ(
        plugin_.Configure(Item("detection_root", empty.path().string()) + Item("computer_id", "x")),
        0);
    EXPECT_EQ(plugin_.Detect(), "");
}

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST_F(DetectionPluginTest, HostileFilesNeitherCrashNorHang) {
    kvo::testing::TempDir tree;
    const fs::path& root = tree.path();
    fs::create_directories(root / "proc");
    ASSERT_EQ(mkfifo((root / "proc/cpuinfo").c_str(), 0600), 0);  // would block a plain open
    fs::create_symlink("/dev/urandom", root / "proc/meminfo");    // endless
    WriteFile(root / "etc/os-release", std::string(3 << 20, 'A') + "\nPRETTY_NAME=Late\n");
    WriteFile(root / "sys/bus/pci/devices/0000:00:00.0/class", "0x03\0\xff"s);
    WriteFile(root / "sys/bus/pci/devices/0000:00:00.0/vendor", "zzzz");
    WriteFile(root / "sys/bus/pci/devices/0000:00:01.0/class", "0x030000");  // ids unreadable
    WriteFile(root / "sys/bus/pci/devices/0000:00:01.0/vendor", "0x10de0");
    fs::create_directories(root / "usr/share/misc");
    fs::create_symlink("/dev/zero", root / "usr/share/misc/pci.ids");
    fs::create_directories(root / "sys/block/sda/device");
    WriteFile(root / "sys/block/sda/size", "lots");
    fs::create_directories(root / "sys/class/net/eth0/device");
    fs::create_directories(root / "sys/class/net/eth0/address");  // a folder, not a file
    WriteFile(root / "proc/asound/cards", "\0 0 [\x01]: \n\n9"s);
    WriteFile(root / "sys/class/drm/card0-DP-1/status", "connected");
    WriteFile(root / "sys/class/drm/card0-DP-1/modes", "x\n0x0\n99999999999999999999x1\n");
    WriteFile(root / "var/lib/dpkg/status", "Package: firefox\nStatus: install ok installed\n");

    ASSERT_EQ(plugin_.Configure(Item("detection_root", root.string())), 0);
    std::vector<Record> records = Records(plugin_.Detect());
    for (const char* absent : {"71061", "71063", "71060", "71075", "71209", "71066", "71214",
                               "71195", "71223", "71105"}) {
        EXPECT_EQ(Find(records, absent), nullptr) << absent;
    }
}

TEST_F(DetectionPluginTest, AChangedPackageDatabaseShowsAtTheNextDetection) {
    kvo::testing::TempDir tree;
    const fs::path status = tree.path() / "var/lib/dpkg/status";
    auto stanza = [](const std::string& version) {
        return "Package: firefox-esr\nStatus: install ok installed\nVersion: " + version + "\n";
    };
    ASSERT_EQ(plugin_.Configure(Item("detection_root", tree.path().string())), 0);
    struct Step {
        const char* what;
        bool replace;  // renamed over the old file, as dpkg does, or written in place
        std::string text;
        const char* version;  // nullptr: no record
    };
    const Step steps[] = {
        {"first read", true, stanza("102.0esr-1"), "102.0"},
        {"written in place", false, stanza("115.9.1esr-1"), "115.9.1"},
        {"replaced, the same size", true, stanza("115.9.2esr-1"), "115.9.2"},
        {"replaced, no longer installed", true, "Package: other\nStatus: install ok installed\n",
         nullptr},
    };
    for (const Step& step : steps) {
        if (step.replace) {
            WriteFile(status.string() + ".new", step.text);
            fs::rename(status.string() + ".new", status);
        } else {
            WriteFile(status, step.text);
        }
        std::vector<Record> records = Records(plugin_.Detect());
        const Record* firefox = Find(records, "71195");
        if (step.version == nullptr) {
            EXPECT_EQ(firefox, nullptr) << step.what;
        } else {
            ASSERT_NE(firefox, nullptr) << step.what;
            EXPECT_EQ(firefox->value, step.version) << step.what;
        }
    }
}

TEST_F(DetectionPluginTest, RejectsAConfigurationThatIsNotOne) {
    EXPECT_NE(plugin_.Configure("<item id=\"x\">1</item><"), 0);
    // Through the exports directly: texts that are no config element at all.
    EXPECT_NE(plugin_.set_config()("no xml at all"), 0);
    EXPECT_NE(plugin_.set_config()(nullptr), 0);
    EXPECT_NE(plugin_.get_system()("", nullptr), 0);
}

TEST_F(DetectionPluginTest, TheSaltIsKeptInAPrivateFileNotTakenFromTheConfiguration) {
    kvo::testing::TempDir tree;
    WriteFile(tree.path() / "sys/class/net/eth0/address", "00:11:22:33:44:55\n");
    fs::create_directories(tree.path() / "sys/class/net/eth0/device");
    // The service knows the computer id: a salt it knows would not hide the address.
    const std::string config =
        Item("detection_root", tree.path().string()) + Item("computer_id", "known-to-the-service");

    ASSERT_EQ(plugin_.Configure(config), 0);
    std::vector<Record> first = Records(plugin_.Detect());
    ASSERT_NE(Find(first, "71209"), nullptr);
    const std::string first_hash = Find(first, "71209")->value;
    ASSERT_EQ(plugin_.Configure(config), 0);
    std::vector<Record> again = Records(plugin_.Detect());

    const fs::path salt_file = prefix_.path() / "detection.salt";
    ASSERT_TRUE(fs::is_regular_file(salt_file));
    EXPECT_EQ(fs::status(salt_file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Salt().size(), 64u);
    const std::string expected = kvo::detection::IdentityHasher(Salt()).Hash("00:11:22:33:44:55");
    EXPECT_EQ(first_hash, expected);
    ASSERT_NE(Find(again, "71209"), nullptr);
    EXPECT_EQ(Find(again, "71209")->value, expected);  // stable across configurations
    EXPECT_NE(expected,
              kvo::detection::IdentityHasher("known-to-the-service").Hash("00:11:22:33:44:55"));
}

// The live machine: values must agree with what the kernel says through other calls.
TEST_F(DetectionPluginTest, ThisMachineIsPlausible) {
    ASSERT_EQ(plugin_.Configure(""), 0);
    std::vector<Record> records = Records(plugin_.Detect());

    const Record* count = Find(records, "71254");
    ASSERT_NE(count, nullptr);
    EXPECT_GE(std::stoi(count->value), 1);
    EXPECT_EQ(std::stol(count->value), sysconf(_SC_NPROCESSORS_ONLN));

    struct sysinfo info {};
    ASSERT_EQ(sysinfo(&info), 0);
    const Record* ram = Find(records, "71063");
    ASSERT_NE(ram, nullptr);
    EXPECT_EQ(std::stoull(ram->value),
              static_cast<unsigned long long>(info.totalram) * info.mem_unit / (1024ULL * 1024));

    struct utsname name {};
    ASSERT_EQ(uname(&name), 0);
    const Record* is64 = Find(records, "71264");
    ASSERT_NE(is64, nullptr);
    EXPECT_EQ(is64->value,
              std::string(name.machine).find("64") != std::string::npos ? "true" : "false");

    const Record* cpu = Find(records, "71061");
    ASSERT_NE(cpu, nullptr);
    EXPECT_FALSE(cpu->value.empty());
#if defined(__x86_64__) || defined(__i386__)
    // Whether it read the kernel's /proc/cpuinfo or asked CPUID itself, the plug-in names the
    // processor as CPUID does.
    unsigned regs[4] = {};
    if (static_cast<unsigned>(__get_cpuid_max(0x80000000, nullptr)) >= 0x80000004u) {
        char brand[49] = {};
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            __cpuid(0x80000002 + leaf, regs[0], regs[1], regs[2], regs[3]);
            std::memcpy(brand + leaf * 16, regs, 16);
        }
        std::string collapsed;
        for (char c : std::string(brand)) {
            if (c != ' ' || (!collapsed.empty() && collapsed.back() != ' ')) {
                collapsed += c;
            }
        }
        while (!collapsed.empty() && collapsed.back() == ' ') {
            collapsed.pop_back();
        }
        EXPECT_EQ(cpu->value, collapsed);
    }
    __cpuid(1, regs[0], regs[1], regs[2], regs[3]);
    EXPECT_NE(cpu->detail.find(" stepping " + std::to_string(regs[0] & 0xf) + ")"),
              std::string::npos)
        << cpu->detail;
#endif
}

}  // namespace
