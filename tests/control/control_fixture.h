// A fresh prefix with the control module registered in it, and a control instance created from
// its ProgID through the registry, as a page's host would create it. Debug output is collected.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "com/oaidl.h"
#include "control/i_detection.h"
#include "support/temp_dir.h"

namespace kvo::testing {

class ControlFixture : public ::testing::Test {
  protected:
    ControlFixture();
    ~ControlFixture() override;

    static HRESULT CallExport(const char* name);
    // A new instance's IDispatch; the caller releases it.
    IDispatch* Create();
    // Everything written to the debug output since the fixture began, one string per call.
    std::vector<std::string> DebugLines();
    bool Logged(const std::string& text);

    TempPrefix prefix_;
    IDispatch* control_ = nullptr;

  private:
    int listener_ = 0;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A BSTR that frees itself.
class Bstr {
  public:
    explicit Bstr(const char16_t* text);
    ~Bstr();
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    operator BSTR() const { return text_; }

  private:
    BSTR text_;
};

std::u16string TextOf(const VARIANT& value);

}  // namespace kvo::testing
