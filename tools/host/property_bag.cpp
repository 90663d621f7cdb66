#include "property_bag.h"

#include "base/ascii.h"
#include "com/oleauto.h"
#include "com/wide_text.h"

namespace kvo::tool {

PropertyBag::PropertyBag(std::vector<std::pair<std::u16string, std::u16string>> entries)
    : entries_(std::move(entries)) {}

HRESULT STDMETHODCALLTYPE PropertyBag::Read(LPCOLESTR name, VARIANT* value, IErrorLog*) {
    if (name == nullptr || value == nullptr) {
        return E_POINTER;
    }
    asked_.emplace_back(name);
    for (const auto& [key, text] : entries_) {
        if (!platform::ascii::EqualsIgnoringCase<OLECHAR>(key, name)) {
            continue;
        }
        VARTYPE wanted = value->vt;
        if (wanted != VT_EMPTY && wanted != VT_BSTR) {
            return DISP_E_TYPEMISMATCH;
        }
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return value->bstrVal == nullptr ? E_OUTOFMEMORY : S_OK;
    }
    return E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE PropertyBag::Write(LPCOLESTR name, VARIANT* value) {
    if (name == nullptr || value == nullptr) {
        return E_POINTER;
    }
    VARIANT text;
    VariantInit(&text);
    // Converts into a separate VARIANT, so the caller's value stays as it was; the number 42 is
    // stored as "42".
    if (HRESULT hr = VariantChangeType(&text, value, 0, VT_BSTR); FAILED(hr)) {
        return hr;
    }
    std::u16string stored(text.bstrVal, SysStringLen(text.bstrVal));
    VariantClear(&text);
    for (auto& [key, old] : entries_) {
        if (platform::ascii::EqualsIgnoringCase<OLECHAR>(key, name)) {
            // Only the text changes; the entry keeps the spelling of its name.
            old = stored;
            return S_OK;
        }
    }
    entries_.emplace_back(name, stored);
    return S_OK;
}

}  // namespace kvo::tool
