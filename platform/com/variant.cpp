// VARIANT handling and OLE Automation's conversion to text: integers plainly, doubles with up
// to 15 significant digits and floats with 7 (exponent form when plain digits would not hold
// them), booleans as "-1"/"0" or, with VARIANT_ALPHABOOL, "True"/"False".
#include <charconv>
#include <cmath>
#include <string>

#include "com/oleauto.h"

namespace {

BSTR AsciiBstr(const std::string& text) {
    std::u16string wide(text.begin(), text.end());
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

template <typename Real>
std::string RealText(Real value, int digits) {
    if (value == 0 || std::isnan(value) || std::isinf(value)) {
        // Negative zero is written as zero; the others have no automation text.
        return value == 0 ? "0" : std::string();
    }
    char buffer[64];
    auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
    std::string text(buffer, error == std::errc() ? end : buffer);
    for (char& c : text) {
        if (c == 'e') {
            c = 'E';
        }
    }
    return text;
}

// The text of a value, or false when its type has none.
bool TextOf(const VARIANT& v, USHORT flags, std::string& text) {
    switch (v.vt) {
        case VT_EMPTY:
            text.clear();
            return true;
        case VT_I1:
            text = std::to_string(static_cast<int>(v.cVal));
            return true;
        case VT_UI1:
            text = std::to_string(v.bVal);
            return true;
        case VT_I2:
            text = std::to_string(v.iVal);
            return true;
        case VT_UI2:
            text = std::to_string(v.uiVal);
            return true;
        case VT_I4:
        case VT_INT:
            text = std::to_string(v.lVal);
            return true;
        case VT_UI4:
        case VT_UINT:
            text = std::to_string(v.ulVal);
            return true;
        case VT_I8:
            text = std::to_string(v.llVal);
            return true;
        case VT_UI8:
            text = std::to_string(v.ullVal);
            return true;
        case VT_R4:
            text = RealText(v.fltVal, 7);
            return !text.empty();
        case VT_R8:
            text = RealText(v.dblVal, 15);
            return !text.empty();
        case VT_BOOL:
            if ((flags & VARIANT_ALPHABOOL) != 0) {
                text = v.boolVal != VARIANT_FALSE ? "True" : "False";
            } else {
                text = v.boolVal != VARIANT_FALSE ? "-1" : "0";
            }
            return true;
        default:
            return false;
    }
}

}  // namespace

extern "C" void VariantInit(VARIANTARG* value) {
    if (value != nullptr) {
        value->vt = VT_EMPTY;
        value->wReserved1 = value->wReserved2 = value->wReserved3 = 0;
        value->llVal = 0;
    }
}

extern "C" HRESULT VariantClear(VARIANTARG* value) {
    if (value == nullptr) {
        return E_INVALIDARG;
    }
    switch (value->vt) {
        case VT_BSTR:
            SysFreeString(value->bstrVal);
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (value->punkVal != nullptr) {
                value->punkVal->Release();
            }
            break;
        default:
            if ((value->vt & (VT_ARRAY | VT_BYREF)) == VT_ARRAY) {
                return DISP_E_BADVARTYPE;  // no safe arrays in this layer
            }
            break;
    }
    VariantInit(value);
    return S_OK;
}

extern "C" HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* source) {
    if (dest == nullptr || source == nullptr) {
        return E_INVALIDARG;
    }
    if (dest == source) {
        return S_OK;
    }
    VARIANT copy = *source;
    if (source->vt == VT_BSTR && source->bstrVal != nullptr) {
        copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
        if (copy.bstrVal == nullptr) {
            return E_OUTOFMEMORY;
        }
    } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) &&
               source->punkVal != nullptr) {
        source->punkVal->AddRef();
    } else if ((source->vt & VT_ARRAY) != 0) {
        return DISP_E_BADVARTYPE;
    }
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

extern "C" HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* source, USHORT flags,
                                     VARTYPE vt) {
    if (dest == nullptr || source == nullptr) {
        return E_INVALIDARG;
    }
    if (source->vt == vt) {
        return VariantCopy(dest, source);
    }
    if (vt != VT_BSTR) {
        return DISP_E_BADVARTYPE;
    }
    std::string text;
    if (!TextOf(*source, flags, text)) {
        return DISP_E_TYPEMISMATCH;
    }
    BSTR converted = AsciiBstr(text);
    if (converted == nullptr) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        SysFreeString(converted);
        return hr;
    }
    dest->vt = VT_BSTR;
    dest->bstrVal = converted;
    return S_OK;
}
