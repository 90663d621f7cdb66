#include "setup_programs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "config_document.h"
#include "setup_payload.h"
#include "support/temp_dir.h"
#include "windows_setup_builder.h"

namespace kvo::service {
namespace {

namespace fs = std::filesystem;
constexpr const SetupNames& kWindows = WindowsSetupBuilder::kNames;

void Write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

class WindowsSetupProgramsTest : public ::testing::Test {
  protected:
    WindowsSetupProgramsTest() : key_(MinisignKey::LoadOrCreate(dir_.path() / "setup.key")) {
        fs::create_directories(windows());
    }
    fs::path plugins() const { return dir_.path() / "plugins"; }
    fs::path windows() const { return plugins() / kWindows.folder; }
    SetupPrograms Programs() const {
        return {std::make_unique<WindowsSetupBuilder>(), plugins(), key_};
    }
    void Stock(const std::vector<std::string_view>& names) {
        for (const auto name : names) {
            Write(windows() / name, "MZ bytes of " + std::string(name));
        }
    }

    kvo::testing::TempDir dir_;
    MinisignKey key_;
};

TEST_F(WindowsSetupProgramsTest, EachSetupCarriesItsDllsAfterTheSetupProgram) {
    Stock({WindowsSetupBuilder::kSetupProgram, kWindows.analysis_lib, kWindows.detection_lib});
    const SetupPrograms setups = Programs();
    const struct {
        std::string_view program;
        std::vector<std::string_view> dlls;
        std::uint32_t flags;
    } cases[] = {
        {kWindows.configuration_setup,
         {kWindows.analysis_lib, kWindows.detection_lib},
         SetupPayload::kRegisters},
        {kWindows.analysis_setup, {kWindows.analysis_lib}, 0},
        {kWindows.detection_setup, {kWindows.detection_lib}, 0},
    };
    for (const auto& c : cases) {
        const auto file = setups.Find(c.program);
        ASSERT_NE(file, nullptr) << c.program;
        EXPECT_TRUE(file->program.starts_with("MZ bytes of kvo-setup.exe")) << c.program;
        EXPECT_TRUE(file->signature.starts_with("untrusted comment:")) << c.program;
        const SetupPayload payload(file->program);
        EXPECT_EQ(payload.flags(), c.flags) << c.program;
        ASSERT_EQ(payload.files().size(), c.dlls.size()) << c.program;
        for (std::size_t n = 0; n < c.dlls.size(); ++n) {
            EXPECT_EQ(payload.files()[n].name, c.dlls[n]);
            EXPECT_EQ(payload.files()[n].data, "MZ bytes of " + std::string(c.dlls[n]));
        }
    }
    EXPECT_EQ(setups.Find("configuration-setup.sh"), nullptr);
}

TEST_F(WindowsSetupProgramsTest, WithoutTheSetupProgramThereAreNoProgramsButTheDocumentNamesDlls) {
    Stock({kWindows.analysis_lib, kWindows.detection_lib});
    const SetupPrograms setups = Programs();
    EXPECT_EQ(setups.Find(kWindows.configuration_setup), nullptr);
    const std::string document = ConfigDocument::Write("127.0.0.1:8640", setups);
    for (const char* item : {
             "<item id=\"setup_url\">127.0.0.1:8640/windows/setup</item>",
             "<item id=\"configuration_setup\">configuration-setup.exe</item>",
             "<item id=\"analysis_lib\">libkvo_analysis.dll</item>",
             "<item id=\"analysis_lib_version\">0</item>",
             "<item id=\"detection_lib\">libkvo_detection.dll</item>",
             "<item id=\"detection_lib_setup\">detection-setup.exe</item>",
             "<item id=\"ws_host\">127.0.0.1:8640</item>",
         }) {
        EXPECT_NE(document.find(item), std::string::npos) << item << " in " << document;
    }
}

TEST_F(WindowsSetupProgramsTest, AReloadServesTheFilesNowThere) {
    Stock({WindowsSetupBuilder::kSetupProgram, kWindows.analysis_lib});
    SetupPrograms setups = Programs();
    const auto before = setups.Find(kWindows.configuration_setup);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(setups.Find(kWindows.detection_setup), nullptr);
    Stock({kWindows.detection_lib});
    setups.Reload(plugins());
    EXPECT_NE(setups.Find(kWindows.detection_setup), nullptr);
    EXPECT_EQ(SetupPayload(setups.Find(kWindows.configuration_setup)->program).files().size(), 2u);
    // A program handed out before the reload stays whole.
    EXPECT_EQ(SetupPayload(before->program).files().size(), 1u);
}

}  // namespace
}  // namespace kvo::service
