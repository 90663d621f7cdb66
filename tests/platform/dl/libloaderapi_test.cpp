#include "dl/libloaderapi.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "kvo/plugin.h"

namespace {

// The detection fixture's path with its last "/" written as a backslash.
std::string WindowsStylePath() {
    std::string path = KVO_TEST_DETECTION_PATH;
    path[path.rfind('/')] = '\\';
    return path;
}

TEST(LibLoaderApiTest, LoadsFindsCallsAndFrees) {
    HMODULE module = LoadLibraryA(KVO_TEST_DETECTION_PATH);
    ASSERT_NE(module, nullptr);
    auto get_system = reinterpret_cast<KvoGetSystemFunction>(GetProcAddress(module, "GetSystem"));
    ASSERT_NE(get_system, nullptr);
    const char* text = nullptr;
    EXPECT_EQ(get_system("", &text), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text).substr(0, 2), "1\t");
    EXPECT_EQ(GetProcAddress(module, "SetRequirements"), nullptr);
    EXPECT_EQ(FreeLibrary(module), TRUE);
}

TEST(LibLoaderApiTest, BackslashCountsAsDirectorySeparator) {
    HMODULE module = LoadLibraryA(WindowsStylePath().c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "SetConfig"), nullptr);
    FreeLibrary(module);
}

// RTLD_LOCAL: a plug-in's exports never become global symbols another library could bind to.
TEST(LibLoaderApiTest, ExportsStayLocalToTheModule) {
    HMODULE module = LoadLibraryA(KVO_TEST_DETECTION_PATH);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "GetSystem"), nullptr);
    FreeLibrary(module);
}

// RTLD_NOW: an unresolved reference fails the load instead of the first call.
TEST(LibLoaderApiTest, UnresolvedSymbolFailsTheLoad) {
    EXPECT_EQ(LoadLibraryA(KVO_TEST_UNRESOLVED_PATH), nullptr);
}

TEST(LibLoaderApiTest, RefusesWhatIsNoLibrary) {
    EXPECT_EQ(LoadLibraryA("/nonexistent/kvo_plugin.so"), nullptr);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "GetSystem"), nullptr);
    EXPECT_EQ(FreeLibrary(nullptr), FALSE);
}

}  // namespace
