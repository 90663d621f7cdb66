// The control module's thread-local storage is in place for every thread as soon as the module is
// loaded, so glibc never allocates it on a thread's first use, and the sanitizer build's leak check
// ends cleanly however the heap lay when that first use came.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/child_process.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVO_TEST_LEAK_CHECK 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define KVO_TEST_LEAK_CHECK 1
#endif

namespace kvo::testing {

namespace {

TEST(ModuleThreadStorage, IsInPlaceForANewThreadBeforeItsFirstUse) {
    void* module = dlopen(KVO_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    std::size_t module_id = 0;
    ASSERT_EQ(dlinfo(module, RTLD_DI_TLS_MODID, &module_id), 0) << dlerror();
    ASSERT_NE(module_id, 0u) << "the module holds thread-local variables";
    void* data = nullptr;
    // A thread started after the load that has not called into the module yet.
    std::thread([&] { dlinfo(module, RTLD_DI_TLS_DATA, &data); }).join();
    EXPECT_NE(data, nullptr);
    dlclose(module);
}

TEST(ModuleThreadStorage, FirstUseOnAPreparedHeapEndsWithACleanLeakCheck) {
#ifdef KVO_TEST_LEAK_CHECK
    ProgramRun run = RunProgram({KVO_THREAD_STORAGE_FIRST_USE, KVO_MODULE_PATH});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("LeakSanitizer"), std::string::npos) << run.err;
#else
    GTEST_SKIP() << "the leak check runs in the sanitizer build";
#endif
}

}  // namespace

}  // namespace kvo::testing
