// The page's parameters as a property bag, the way a browser hands an embedded control the
// <param> elements of its object tag: names compare without regard to case, values are text.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "com/ocidl.h"
#include "com/single_interface.h"

namespace kvo::tool {

class PropertyBag final
    : public platform::com::SingleInterface<PropertyBag, IPropertyBag, IID_IPropertyBag> {
  public:
    explicit PropertyBag(std::vector<std::pair<std::u16string, std::u16string>> entries);

    // E_INVALIDARG for a name the bag lacks; the value comes as text unless another type is
    // asked for and the text cannot become it (DISP_E_TYPEMISMATCH).
    HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog* log) override;
    HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) override;

    // Every name Read was asked for, in the order asked, whether the bag held it or not.
    const std::vector<std::u16string>& Asked() const { return asked_; }

  private:
    std::vector<std::pair<std::u16string, std::u16string>> entries_;
    std::vector<std::u16string> asked_;
};

}  // namespace kvo::tool
