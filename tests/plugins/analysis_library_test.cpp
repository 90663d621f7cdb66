/*
 * Tests the single shared loader of the analysis plug-in against small fixture libraries that
 * answer, refuse, stay silent or lack the expected exports. A test loads one fixture through the
 * shared instance, calls its operations and compares the results, the raised messages and the log.
 * PluginCalls sets the answers of a fixture and records what reached it, while LogLines captures
 * the log. Because a second Load has no effect, the instance must be reset before another fixture
 * can be used.
 */
#include "plugins/analysis_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "support/error_of.h"
#include "support/log_lines.h"
#include "support/plugin_calls.h"

namespace {

using kvo::AnalysisLibrary;
using kvo::testing::ErrorOf;
using Lines = std::vector<std::string>;

// One calling operation, with the messages it raises.
struct Operation {
    const char* name;
    std::function<void(AnalysisLibrary&)> call;
    // Expected when the loaded library has no such export, or when no library is loaded.
    const char* missing;
    // Expected when the export exists but the plug-in reports failure.
    const char* refused;
};

// The table is built once, on first use, and shared by the tests for missing exports and for
// refusals, so both cover the same four operations.
const std::vector<Operation>& Operations() {
    static const std::vector<Operation> operations{
        {"SetConfig", [](AnalysisLibrary& a) { a.SetConfig("<config/>"); }, "Can't call SetConfig.",
         "Couldn't set the configuration."},
        {"SetRequirements", [](AnalysisLibrary& a) { a.SetRequirements("<requirements/>"); },
         "Can't call SetRequirements.", "Couldn't set the requirements values."},
        {"SetSystem", [](AnalysisLibrary& a) { a.SetSystem("<groups/>"); }, "Can't call SetSystem.",
         "Couldn't set the system values."},
        {"GetTest", [](AnalysisLibrary& a) { a.GetTest("<tests/>"); }, "Can't call GetTest.",
         "Tests are in error."},
    };
    return operations;
}

// Resets the shared instance before and after each test, so no library loaded by one test leaks
// into the next. calls_ and log_ are members, so they exist before SetUp and outlive TearDown.
class AnalysisLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override { AnalysisLibrary::ResetForTesting(); }
    void TearDown() override { AnalysisLibrary::ResetForTesting(); }

    // The reference belongs to the current shared instance, so fetch it again after a reset.
    AnalysisLibrary& Loaded(const char* path) {
        AnalysisLibrary& library = AnalysisLibrary::Instance();
        library.Load(path);
        return library;
    }

    kvo::testing::PluginCalls calls_;
    kvo::testing::LogLines log_;
};

TEST_F(AnalysisLibraryTest, PassesEveryTextAndCopiesTheResults) {
    AnalysisLibrary& library = Loaded(KVO_TEST_ANALYSIS_PATH);
    Lines traces = log_.Texts("TRACE");
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0], std::string("Loading library: ") + KVO_TEST_ANALYSIS_PATH);
    EXPECT_TRUE(traces[1].starts_with("Address is: 0x"));
    // An all-zero address is what the log shows when an export is not found, as the test with the
    // bare library expects.
    EXPECT_NE(traces[1], "Address is: 0x0000000000000000");
    // Drops the lines from loading, so the empty log expected below speaks for the four calls
    // alone.
    log_.Clear();
    library.SetConfig("<config/>\n");
    library.SetRequirements("<requirements/>");
    library.SetSystem("<groups/>");
    // The answer must be set before the GetTest call that is to return it.
    calls_.Answer("KVO_TEST_ANALYSIS_RESULTS", "<tests><test id=\"7\"/></tests>");
    EXPECT_EQ(library.GetTest("<tests/>"), "<tests><test id=\"7\"/></tests>");
    EXPECT_TRUE(log_.lines().empty()) << "no scope, no DUMP line";
    // The recorder writes a line break as a backslash and an n, which keeps every call on one
    // line.
    EXPECT_EQ(calls_.Lines(),
              (Lines{"analysis.SetConfig <config/>\\n", "analysis.SetRequirements <requirements/>",
                     "analysis.SetSystem <groups/>", "analysis.GetTest <tests/>"}));
}

TEST_F(AnalysisLibraryTest, TheResultsAreACopy) {
    AnalysisLibrary& library = Loaded(KVO_TEST_ANALYSIS_PATH);
    calls_.Answer("KVO_TEST_ANALYSIS_RESULTS", "first");
    std::string first = library.GetTest("");
    calls_.Answer("KVO_TEST_ANALYSIS_RESULTS", "second results");
    // A second, longer answer is fetched while the first result is still held. If GetTest returned
    // a view of the plug-in's memory, the first text could change or dangle.
    EXPECT_EQ(library.GetTest(""), "second results");
    EXPECT_EQ(first, "first");
}

TEST_F(AnalysisLibraryTest, MissingExportsAreLoggedAndRaised) {
    AnalysisLibrary& library = Loaded(KVO_TEST_BARE_PATH);
    // Loading succeeds even though the lookup gives a null address; the error is raised only when
    // an operation is called.
    EXPECT_TRUE(log_.Has("TRACE", "Address is: 0x0000000000000000"));
    for (const Operation& operation : Operations()) {
        // The check compares the whole list of ERR lines, so lines from the previous operation
        // must go first.
        log_.Clear();
        EXPECT_EQ(ErrorOf([&] { operation.call(library); }), operation.missing) << operation.name;
        EXPECT_EQ(log_.Texts("ERR"), Lines{operation.missing}) << operation.name;
    }
}

TEST_F(AnalysisLibraryTest, RefusalsAreLoggedAndRaisedAndTheLibraryStays) {
    for (const char* path : {KVO_TEST_REFUSING_PATH, KVO_TEST_REFUSING_CXX_PATH}) {
        // Without the reset, the Load for the second path would do nothing and the first library
        // would be tested twice.
        AnalysisLibrary::ResetForTesting();
        AnalysisLibrary& library = Loaded(path);
        for (const Operation& operation : Operations()) {
            log_.Clear();
            EXPECT_EQ(ErrorOf([&] { operation.call(library); }), operation.refused)
                << path << " " << operation.name;
            EXPECT_EQ(log_.Texts("ERR"), Lines{operation.refused}) << path << " " << operation.name;
        }
        EXPECT_TRUE(library.IsLoaded());
    }
}

TEST_F(AnalysisLibraryTest, SuccessWithoutResultsIsTheEmptyText) {
    // The plug-in reports success but supplies no text, which must become an empty string and not
    // an error.
    EXPECT_EQ(Loaded(KVO_TEST_SILENT_PATH).GetTest("<tests/>"), "");
}

TEST_F(AnalysisLibraryTest, AFailedLoadLeavesEveryCallMissing) {
    AnalysisLibrary& library = AnalysisLibrary::Instance();
    EXPECT_EQ(ErrorOf([&] { library.Load("/nonexistent/analysis.so"); }), "Couldn't load library");
    EXPECT_TRUE(log_.Has("ERR", "Library /nonexistent/analysis.so didn't load."));
    // The instance stays usable after the failed load and reports the same message as for a
    // library without the export.
    EXPECT_EQ(ErrorOf([&] { library.SetRequirements("<requirements/>"); }),
              "Can't call SetRequirements.");
}

TEST_F(AnalysisLibraryTest, ASecondLoadDoesNothing) {
    AnalysisLibrary& library = Loaded(KVO_TEST_SILENT_PATH);
    log_.Clear();
    library.Load(KVO_TEST_REFUSING_PATH);
    EXPECT_TRUE(log_.Texts("TRACE").empty());
    // The refusing library would make GetTest raise an error, so a quiet return shows that the
    // silent one is still in place.
    EXPECT_NO_THROW(library.GetTest(""));
}

TEST_F(AnalysisLibraryTest, DeletingTheLoaderFreesTheLibraryQuietly) {
    Loaded(KVO_TEST_SILENT_PATH);
    log_.Clear();
    AnalysisLibrary::Release();
    EXPECT_TRUE(log_.lines().empty());
    // With RTLD_NOLOAD, dlopen loads nothing and returns a handle only if the library is already
    // in the process, so null proves that it was unmapped.
    EXPECT_EQ(dlopen(KVO_TEST_SILENT_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "no longer mapped";
    EXPECT_FALSE(AnalysisLibrary::Instance().IsLoaded()) << "a fresh loader";
}

}  // namespace
