/*
 * Gives each test a registered control and a record of its debug output: the constructor listens,
 * registers the module and creates the instance, and the destructor undoes this in an order that
 * keeps the listener's target alive.
 */
#include "control_fixture.h"

#include "com/objbase.h"
#include "com/oleauto.h"
#include "debug/debugapi.h"
#include "dl/libloaderapi.h"

namespace kvo::testing {

ControlFixture::ControlFixture() {
    // Listening starts before registration and creation, so their output is recorded too.
    listener_ = platform::debug::AddListener([this](const char* text) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(text);
    });
    EXPECT_EQ(CallExport("DllRegisterServer"), S_OK);
    control_ = Create();
}

ControlFixture::~ControlFixture() {
    if (control_ != nullptr) {
        control_->Release();
    }
    // Comes after Release, so output from the control's teardown still finds a listener, and
    // before lines_ and mutex_ are destroyed, which the callback uses.
    platform::debug::RemoveListener(listener_);
}

HRESULT ControlFixture::CallExport(const char* name) {
    // Loaded once per process, as COM keeps an in-process server loaded.
    static HMODULE module = LoadLibraryA(KVO_MODULE_PATH);
    if (module == nullptr) {
        ADD_FAILURE() << "cannot load " << KVO_MODULE_PATH;
        return E_FAIL;
    }
    auto function = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, name));
    return function != nullptr ? function() : E_FAIL;
}

IDispatch* ControlFixture::Create() {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"Mardle.Detection_KVOX", &clsid), S_OK);
    IDispatch* control = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&control)),
              S_OK);
    return control;
}

std::vector<std::string> ControlFixture::DebugLines() {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so Logged can search it while new lines arrive.
    return lines_;
}

bool ControlFixture::Logged(const std::string& text) {
    for (const std::string& line : DebugLines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

Bstr::Bstr(const char16_t* text) : text_(SysAllocString(text)) {}

Bstr::~Bstr() {
    SysFreeString(text_);
}

std::u16string TextOf(const VARIANT& value) {
    if (value.vt != VT_BSTR || value.bstrVal == nullptr) {
        return {};
    }
    // The stored length is used, so a NUL inside the text does not cut it short.
    return std::u16string(value.bstrVal, SysStringLen(value.bstrVal));
}

}  // namespace kvo::testing
