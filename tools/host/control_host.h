// The host side of the control, as a browser holds it: one instance created from the ProgID
// "Mardle.Detection_KVOX" through the registry, given the page's parameters through
// IPersistPropertyBag::Load, and driven only through IDispatch. Released when the host goes.
//     ControlHost host(options.params);
//     Call call = host.Invoke("System", DISPATCH_PROPERTYGET, {Text("json_ob")});
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "com/oaidl.h"

namespace kvo::tool {

// A VARIANT the holder owns.
class Variant {
  public:
    Variant() {
        value_.vt = VT_EMPTY;
        value_.llVal = 0;
    }
    ~Variant();
    Variant(Variant&& other) noexcept;
    Variant& operator=(Variant&&) = delete;
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;

    static Variant Text(const std::u16string& text);
    VARIANT& Get() { return value_; }
    const VARIANT& Get() const { return value_; }

  private:
    VARIANT value_{};
};

struct CallResult {
    HRESULT hr;
    Variant result;
};

class ControlHost {
  public:
    // Throws std::runtime_error with a message for a control that is not registered or cannot
    // be created or initialised.
    explicit ControlHost(const std::vector<std::pair<std::string, std::string>>& params);
    ~ControlHost();
    // Whether the registry knows the control's ProgID, without creating it.
    static bool IsRegistered();
    ControlHost(const ControlHost&) = delete;
    ControlHost& operator=(const ControlHost&) = delete;

    // Empty when the control asked for every parameter given; else names the first it did not
    // ask for, and those it asks for. A browser ignores such a parameter; kvo refuses it, as a
    // mistyped name would otherwise go unnoticed.
    const std::string& UnreadParams() const { return unread_params_; }

    // Throws std::runtime_error naming a member the control does not know.
    DISPID Find(const std::string& member);
    // Arguments first parameter first; a put passes its last one as the named argument.
    CallResult Invoke(DISPID member, WORD flags, std::vector<Variant>& args);

  private:
    IDispatch* control_ = nullptr;
    std::string unread_params_;
};

}  // namespace kvo::tool
