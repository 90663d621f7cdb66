/*
 * Holds one AnalysisLibrary, created on first use, and passes text between callers and the exports
 * of the module it loads. Load has to come first: it stores the module handle and the export
 * addresses the other calls go through, and until then a call fails with its "Can't call" message.
 * Release deletes the object, whose destructor frees the module and clears the shared pointer.
 */
#include "plugins/analysis_library.h"

#include <cstdio>

#include "foundation/log.h"
#include "foundation/portable.h"
#include "kvo/plugin.h"
#include "plugins/plugin_loading.h"

namespace kvo {

namespace {

AnalysisLibrary* instance = nullptr;

using plugin_loading::Fail;

// The messages of one calling export: when it is missing, and when it refuses.
struct CallMessages {
    const char* missing;
    const char* refused;
};

constexpr CallMessages kSetConfig{"Can't call SetConfig.", "Couldn't set the configuration."};
constexpr CallMessages kSetRequirements{"Can't call SetRequirements.",
                                        "Couldn't set the requirements values."};
constexpr CallMessages kSetSystem{"Can't call SetSystem.", "Couldn't set the system values."};
constexpr CallMessages kGetTest{"Can't call GetTest.", "Tests are in error."};

// Hands one text to an export of the KvoSetConfigFunction shape (SetConfig, SetRequirements,
// SetSystem all share it).
void CallWithText(FARPROC address, const std::string& text, const CallMessages& messages) {
    // Fail does not return, so a null address never reaches the call below.
    if (address == nullptr) {
        Fail(messages.missing);
    }
    auto call = ExportAs<KvoSetConfigFunction>(address);
    // Zero means the export accepted the text; any other result raises the refusal message.
    if (call(text.c_str()) != 0) {
        Fail(messages.refused);
    }
}

std::string PointerText(FARPROC address) {
    // Room for "0x", two hex digits per address byte and the terminator: with 8-byte pointers 2 +
    // 16 + 1 = 19 characters.
    char text[2 + 2 * sizeof(void*) + 1];
    std::snprintf(text, sizeof text, "0x%0*llx", static_cast<int>(2 * sizeof(void*)),
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
    return text;
}

}  // namespace

AnalysisLibrary& AnalysisLibrary::Instance() {
    if (instance == nullptr) {
        instance = new AnalysisLibrary;
    }
    return *instance;
}

void AnalysisLibrary::Release() {
    // Needs no null check or reset: deleting null does nothing, and the destructor clears the
    // pointer.
    delete instance;
}

AnalysisLibrary::~AnalysisLibrary() {
    if (module_ != nullptr) {
        FreeLibrary(module_);
    }
    module_ = nullptr;
    set_requirements_ = get_config_ = set_config_ = set_system_ = get_test_ = nullptr;
    if (instance == this) {
        instance = nullptr;
    }
}

void AnalysisLibrary::Load(const std::string& path) {
    auto scope = logging::Scope::Open("kvo::AnalysisLibrary::Load");
    if (module_ != nullptr) {
        return;
    }
    // LoadModule raises before module_ is assigned, so a failed Load leaves the object unloaded
    // and can be retried. A missing export does not fail here but when it is first called.
    module_ = plugin_loading::LoadModule(path);
    get_config_ = GetProcAddress(module_, "GetConfig");
    set_config_ = GetProcAddress(module_, "SetConfig");
    set_system_ = GetProcAddress(module_, "SetSystem");
    get_test_ = GetProcAddress(module_, "GetTest");
    set_requirements_ = GetProcAddress(module_, "SetRequirements");
    KVO_LOG(logging::kTrace) << "Address is: " << PointerText(set_requirements_);
}

void AnalysisLibrary::SetConfig(const std::string& config) {
    CallWithText(set_config_, config, kSetConfig);
}

void AnalysisLibrary::SetRequirements(const std::string& requirements) {
    CallWithText(set_requirements_, requirements, kSetRequirements);
}

void AnalysisLibrary::SetSystem(const std::string& system) {
    CallWithText(set_system_, system, kSetSystem);
}

std::string AnalysisLibrary::GetTest(const std::string& request) {
    return plugin_loading::CallForText(get_test_, request, kGetTest.missing, kGetTest.refused);
}

}  // namespace kvo
