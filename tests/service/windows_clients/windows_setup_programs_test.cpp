#include "windows_setup_programs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "config_document.h"
#include "setup_payload.h"
#include "support/temp_dir.h"

namespace kvo::service {
namespace {

namespace fs = std::filesystem;
using Windows = WindowsSetupPrograms;

void Write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

class WindowsSetupProgramsTest : public ::testing::Test {
  protected:
    WindowsSetupProgramsTest() : key_(MinisignKey::LoadOrCreate(dir_.path() / "setup.key")) {
        fs::create_directories(windows());
    }
    fs::path plugins() const { return dir_.path() / "plugins"; }
    fs::path windows() const { return plugins() / Windows::kFolder; }
    void Stock(const std::vector<std::string_view>& names) {
        for (const auto name : names) {
            Write(windows() / name, "MZ bytes of " + std::string(name));
        }
    }

    kvo::testing::TempDir dir_;
    MinisignKey key_;
};

TEST_F(WindowsSetupProgramsTest, EachSetupCarriesItsDllsAfterTheSetupProgram) {
    Stock({Windows::kSetupProgram, Windows::kAnalysisLib, Windows::kDetectionLib});
    const Windows setups(plugins(), key_);
    const struct {
        std::string_view program;
        std::vector<std::string_view> dlls;
        std::uint32_t flags;
    } cases[] = {
        {Windows::kConfigurationSetup,
         {Windows::kAnalysisLib, Windows::kDetectionLib},
         SetupPayload::kRegisters},
        {Windows::kAnalysisSetup, {Windows::kAnalysisLib}, 0},
        {Windows::kDetectionSetup, {Windows::kDetectionLib}, 0},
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
    Stock({Windows::kAnalysisLib, Windows::kDetectionLib});
    const Windows setups(plugins(), key_);
    EXPECT_EQ(setups.Find(Windows::kConfigurationSetup), nullptr);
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
    Stock({Windows::kSetupProgram, Windows::kAnalysisLib});
    Windows setups(plugins(), key_);
    const auto before = setups.Find(Windows::kConfigurationSetup);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(setups.Find(Windows::kDetectionSetup), nullptr);
    Stock({Windows::kDetectionLib});
    setups.Reload(plugins());
    EXPECT_NE(setups.Find(Windows::kDetectionSetup), nullptr);
    EXPECT_EQ(SetupPayload(setups.Find(Windows::kConfigurationSetup)->program).files().size(), 2u);
    // A program handed out before the reload stays whole.
    EXPECT_EQ(SetupPayload(before->program).files().size(), 1u);
}

}  // namespace
}  // namespace kvo::service
