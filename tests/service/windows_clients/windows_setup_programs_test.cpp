#include "setup_programs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "config_document.h"
#include "service_fixture.h"
#include "setup_payload.h"
#include "support/temp_dir.h"
#include "windows_setup_builder.h"

namespace kvo::service {
namespace {

namespace fs = std::filesystem;
constexpr const SetupNames& kWindows = WindowsSetupBuilder::kNames;
constexpr const SetupNames& kWindowsX64 = WindowsSetupBuilder::kX64Names;

void Write(const fs::path& file, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // anything reads the folder. It does not create missing folders, hence the fixture's
    // create_directories.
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
    void Stock(const std::vector<std::string_view>& names, const SetupNames& build = kWindows) {
        fs::create_directories(plugins() / build.folder);
        for (const auto name : names) {
            Write(plugins() / build.folder / name,
                  "MZ bytes of " + std::string(build.folder) + "/" + std::string(name));
        }
    }

    // Must stay declared before key_: members are initialized in declaration order, and key_ is
    // loaded from a path inside this folder.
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
        EXPECT_TRUE(file->program.starts_with("MZ bytes of windows/kvo-setup.exe")) << c.program;
        EXPECT_TRUE(file->signature.starts_with("untrusted comment:")) << c.program;
        const SetupPayload payload(file->program);
        EXPECT_EQ(payload.flags(), c.flags) << c.program;
        ASSERT_EQ(payload.files().size(), c.dlls.size()) << c.program;
        for (std::size_t n = 0; n < c.dlls.size(); ++n) {
            EXPECT_EQ(payload.files()[n].name, c.dlls[n]);
            EXPECT_EQ(payload.files()[n].data, "MZ bytes of windows/" + std::string(c.dlls[n]));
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

TEST_F(WindowsSetupProgramsTest, TheSixtyFourBitControlGetsTheSixtyFourBitPrograms) {
    const std::vector<std::string_view> files = {WindowsSetupBuilder::kSetupProgram,
                                                 kWindows.analysis_lib, kWindows.detection_lib};
    Stock(files);
    Stock(files, kWindowsX64);
    const testing::ServiceFixture service({}, plugins());
    const std::string document =
        std::string(ServiceServer::kWindowsPrefix) + ServiceServer::kConfigPath;
    const struct {
        const char* query;
        const SetupNames& build;
    } cases[] = {{"", kWindows}, {"?arch=x64", kWindowsX64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto reply = service.Client().Get(document + c.query);
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200);
        const std::string setup_url = "/" + std::string(c.build.folder) + "/setup";
        EXPECT_NE(reply->body.find("<item id=\"setup_url\">" + service.host() + setup_url + "<"),
                  std::string::npos)
            << reply->body;
        const auto program =
            service.Client().Get(setup_url + "/" + std::string(kWindows.configuration_setup));
        ASSERT_TRUE(program);
        ASSERT_EQ(program->status, 200);
        const std::string from = "MZ bytes of " + std::string(c.build.folder) + "/";
        EXPECT_TRUE(program->body.starts_with(from + "kvo-setup.exe"));
        const SetupPayload payload(program->body);
        ASSERT_EQ(payload.files().size(), 2u);
        EXPECT_EQ(payload.files()[1].data, from + std::string(kWindows.detection_lib));
    }
    const auto unknown = service.Client().Get(document + "?arch=arm64");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 400);
}

}  // namespace
}  // namespace kvo::service
