/*
 * Tests the single shared loader of the detection plug-in, from loading through configuration and
 * queries to unloading. A test loads a fixture library, calls SetConfig or GetSystem on it and
 * checks the returned text, the error raised and the captured log. Unlike the analysis loader,
 * this one logs the entry and exit of its methods, so some tests compare the complete log.
 * Switching to another fixture needs a reset or an Unload first, since a Load on top of a loaded
 * library is ignored.
 */
#include "plugins/detection_library.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/error.h"
#include "support/error_of.h"
#include "support/log_lines.h"
#include "support/plugin_calls.h"

namespace {

using kvo::DetectionLibrary;
using kvo::testing::ErrorOf;
using kvo::testing::LogLine;
using Lines = std::vector<std::string>;

// The loader is shared by the whole process, so it is reset on both sides of each test. The
// recorder and the log capture are members and therefore still exist while TearDown runs.
class DetectionLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override { DetectionLibrary::ResetForTesting(); }
    void TearDown() override { DetectionLibrary::ResetForTesting(); }

    DetectionLibrary& Loaded(const char* path) {
        DetectionLibrary& library = DetectionLibrary::Instance();
        library.Load(path);
        return library;
    }

    kvo::testing::PluginCalls calls_;
    kvo::testing::LogLines log_;
};

TEST_F(DetectionLibraryTest, LoadsConfiguresAndCopiesTheDetectionText) {
    DetectionLibrary& library = Loaded(KVO_TEST_DETECTION_PATH);
    EXPECT_TRUE(log_.Has("TRACE", std::string("Loading library: ") + KVO_TEST_DETECTION_PATH));
    library.SetConfig("<config>\n<item id=\"a\">1</item></config>");
    // The DUMP line keeps the line break of the configuration as it is, while the call record
    // below shows it as a backslash and an n.
    EXPECT_TRUE(log_.Has("DUMP", "config = <config>\n<item id=\"a\">1</item></config>"));
    // The answer holds tabs and a line end, which GetSystem must hand through unchanged.
    calls_.Answer("KVO_TEST_DETECTION_TEXT", "7\tVideo\tName\t0\t0\t0\tCard\t\n");
    EXPECT_EQ(library.GetSystem("xml_tam"), "7\tVideo\tName\t0\t0\t0\tCard\t\n");
    EXPECT_EQ(library.GetSystem(""), "7\tVideo\tName\t0\t0\t0\tCard\t\n");
    EXPECT_EQ(calls_.Lines(),
              (Lines{"detection.SetConfig <config>\\n<item id=\"a\">1</item></config>",
                     "detection.GetSystem xml_tam", "detection.GetSystem "}))
        << "the empty filter arrives as an empty text, GetConfig is never called";
}

// The plug-in frees its answer on the next call: the first result must be a copy of its own.
TEST_F(DetectionLibraryTest, TheAnswerIsACopy) {
    DetectionLibrary& library = Loaded(KVO_TEST_DETECTION_PATH);
    calls_.Answer("KVO_TEST_DETECTION_TEXT", "first");
    std::string first = library.GetSystem("");
    calls_.Answer("KVO_TEST_DETECTION_TEXT", "second answer");
    // The second call is made while first is still in use, which is the moment a borrowed pointer
    // would go stale.
    std::string second = library.GetSystem("");
    EXPECT_EQ(first, "first");
    EXPECT_EQ(second, "second answer");
}

TEST_F(DetectionLibraryTest, ASecondLoadDoesNothing) {
    DetectionLibrary& library = Loaded(KVO_TEST_DETECTION_PATH);
    log_.Clear();
    library.Load(KVO_TEST_REFUSING_PATH);
    // Comparing the whole log shows that Load was entered and left without a TRACE line, so it did
    // not try the second path.
    EXPECT_EQ(log_.lines(),
              (std::vector<LogLine>{{"PATH", "Entering: kvo::DetectionLibrary::Load"},
                                    {"PATH", "Exiting: kvo::DetectionLibrary::Load"}}));
    EXPECT_NO_THROW(library.GetSystem("")) << "still the first library";
}

TEST_F(DetectionLibraryTest, LibraryWithoutCallingExportsLoadsButCannotBeCalled) {
    DetectionLibrary& library = Loaded(KVO_TEST_BARE_PATH);
    EXPECT_TRUE(library.IsLoaded());
    log_.Clear();
    // The two operations differ on a missing export: SetConfig only raises its message, while
    // GetSystem also writes it to the log as ERR.
    EXPECT_EQ(ErrorOf([&] { library.SetConfig("<config/>"); }), "Couldn't call SetConfig.");
    EXPECT_TRUE(log_.Texts("ERR").empty()) << "no ERR line of its own";
    EXPECT_EQ(ErrorOf([&] { library.GetSystem(""); }), "Method GetSystem isn't defined.");
    EXPECT_EQ(log_.Texts("ERR"), Lines{"Method GetSystem isn't defined."});
}

TEST_F(DetectionLibraryTest, RefusalsAreLoggedAndRaisedAndTheLibraryStays) {
    for (const char* path : {KVO_TEST_REFUSING_PATH, KVO_TEST_REFUSING_CXX_PATH}) {
        DetectionLibrary::ResetForTesting();
        // Cleared once per library and not between the two calls, so the ERR list below must hold
        // both messages in call order and nothing from the previous library.
        log_.Clear();
        DetectionLibrary& library = Loaded(path);
        EXPECT_EQ(ErrorOf([&] { library.SetConfig("<config/>"); }),
                  "Couldn't set the configuration.");
        EXPECT_EQ(ErrorOf([&] { library.GetSystem(""); }), "System values are in error.");
        EXPECT_EQ(log_.Texts("ERR"),
                  (Lines{"Couldn't set the configuration.", "System values are in error."}))
            << path;
        EXPECT_TRUE(library.IsLoaded()) << path;
    }
}

TEST_F(DetectionLibraryTest, SuccessWithoutAnAnswerIsTheEmptyText) {
    // No answer is set for this fixture. Success without a text must give an empty string, which a
    // caller can tell from a refusal because that raises an error.
    EXPECT_EQ(Loaded(KVO_TEST_SILENT_PATH).GetSystem("any"), "");
}

TEST_F(DetectionLibraryTest, AFailedLoadLeavesNothingToCall) {
    DetectionLibrary& library = DetectionLibrary::Instance();
    // The path contains a backslash, and the log line below must show it exactly as the caller
    // gave it.
    EXPECT_EQ(ErrorOf([&] { library.Load("/nonexistent\\detection.so"); }),
              "Couldn't load library");
    EXPECT_TRUE(log_.Has("ERR", "Library /nonexistent\\detection.so didn't load."));
    EXPECT_FALSE(library.IsLoaded());
    // After the failed load, GetSystem raises the same message as for a library that lacks the
    // export.
    EXPECT_EQ(ErrorOf([&] { library.GetSystem(""); }), "Method GetSystem isn't defined.");
}

TEST_F(DetectionLibraryTest, DeletingAnUnusedLoaderOnlyLogsItsScopes) {
    DetectionLibrary::Instance();
    // Creating the instance logs lines of its own, such as those of Init, which would spoil the
    // exact comparison below.
    log_.Clear();
    // Release runs Unload even though nothing was loaded, and that must log nothing beyond the two
    // scope lines.
    DetectionLibrary::Release();
    EXPECT_EQ(log_.lines(),
              (std::vector<LogLine>{{"PATH", "Entering: kvo::DetectionLibrary::Unload"},
                                    {"PATH", "Exiting: kvo::DetectionLibrary::Unload"}}));
    // Instance builds a new loader here, and the Init line checked next comes from that, so the
    // two checks must stay in this order.
    EXPECT_FALSE(DetectionLibrary::Instance().IsLoaded()) << "a fresh loader";
    EXPECT_TRUE(log_.Has("PATH", "Entering: kvo::DetectionLibrary::Init"));
}

TEST_F(DetectionLibraryTest, UnloadFreesTheLibrary) {
    DetectionLibrary& library = Loaded(KVO_TEST_DETECTION_PATH);
    // Unload drops the library but keeps the loader, so the same reference can go on being used,
    // which is not the case after Release.
    library.Unload();
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(ErrorOf([&] { library.GetSystem(""); }), "Method GetSystem isn't defined.");
    // This Load takes effect because Unload cleared the loaded state; on a loader that still held
    // a library it would be ignored.
    library.Load(KVO_TEST_SILENT_PATH);
    EXPECT_EQ(library.GetSystem(""), "") << "loads again after an unload";
}

}  // namespace
