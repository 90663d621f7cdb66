// VARIANT handling and OLE Automation's conversion to text: integers plainly; doubles with 15
// significant digits and floats with 7, in plain notation while those digits fit and in exponent
// form otherwise; booleans as "-1"/"0" or, with VARIANT_ALPHABOOL, "True"/"False". By-reference
// arguments, as script engines pass their variables, are converted from the value they point at.
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "com/oleauto.h"

namespace {

BSTR AsciiBstr(const std::string& text) {
    std::u16string wide(text.begin(), text.end());
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// The significant digits of a real, trailing zeros dropped, and its decimal exponent:
// 0.056789 is {"56789", -2}.
struct Decimal {
    bool negative;
    std::string digits;
    int exponent;
};

// Enough digits for the exact decimal value of any double (at most 767 significant digits).
constexpr int kExactDigits = 780;

// Rounds to `digits` significant digits from the exact value, a tie away from zero as OLE
// Automation rounds (654322.25 as a float is "654322.3"), where to_chars would round to even.
template <typename Real>
bool ToDecimal(Real value, int digits, Decimal& decimal) {
    char buffer[kExactDigits + 16];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::scientific, kExactDigits);
    if (error != std::errc()) {
        return false;
    }
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    decimal.negative = text.front() == '-';
    if (decimal.negative) {
        text.remove_prefix(1);
    }
    const std::size_t mark = text.find('e');
    std::string exact;
    for (char c : text.substr(0, mark)) {
        if (c != '.') {
            exact += c;
        }
    }
    std::string_view exponent = text.substr(mark + 1);
    const bool below_one = exponent.front() == '-';
    exponent.remove_prefix(1);  // to_chars always writes the exponent's sign
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), decimal.exponent);
    decimal.exponent = below_one ? -decimal.exponent : decimal.exponent;

    decimal.digits = exact.substr(0, static_cast<std::size_t>(digits));
    if (exact[static_cast<std::size_t>(digits)] >= '5') {
        std::size_t at = decimal.digits.size();
        while (at > 0 && decimal.digits[at - 1] == '9') {
            decimal.digits[--at] = '0';
        }
        if (at == 0) {
            decimal.digits.insert(0, 1, '1');  // 9.99..95 becomes 10: one more whole digit
            decimal.digits.pop_back();
            ++decimal.exponent;
        } else {
            ++decimal.digits[at - 1];
        }
    }
    decimal.digits.erase(decimal.digits.find_last_not_of('0') + 1);
    return true;
}

// "5.6789E-12", "1E+15": at least two exponent digits, as OLE Automation writes them.
std::string ExponentText(const Decimal& decimal) {
    std::string text = decimal.digits.substr(0, 1);
    if (decimal.digits.size() > 1) {
        text += "." + decimal.digits.substr(1);
    }
    const int magnitude = decimal.exponent < 0 ? -decimal.exponent : decimal.exponent;
    text += decimal.exponent < 0 ? "E-" : "E+";
    return text + (magnitude < 10 ? "0" : "") + std::to_string(magnitude);
}

std::string PlainText(const Decimal& decimal) {
    const auto count = static_cast<int>(decimal.digits.size());
    if (decimal.exponent < 0) {
        return "0." + std::string(static_cast<std::size_t>(-decimal.exponent - 1), '0') +
               decimal.digits;
    }
    const int whole = decimal.exponent + 1;  // digits before the point
    if (count <= whole) {
        return decimal.digits + std::string(static_cast<std::size_t>(whole - count), '0');
    }
    return decimal.digits.substr(0, static_cast<std::size_t>(whole)) + "." +
           decimal.digits.substr(static_cast<std::size_t>(whole));
}

// Plain notation holds the value while it needs no more than `digits` places before the point
// and no more than `digits` after it, the zeros after the point included: as a double,
// 5.6789E-11 is "0.000000000056789" (15 places) but 5.6789E-12 needs 16 and keeps its exponent.
template <typename Real>
std::string RealText(Real value, int digits) {
    if (value == 0 || std::isnan(value) || std::isinf(value)) {
        // Negative zero is written as zero; the others have no automation text.
        return value == 0 ? "0" : std::string();
    }
    Decimal decimal{};
    if (!ToDecimal(value, digits, decimal)) {
        return {};
    }
    const int places_after_point = -decimal.exponent - 1 + static_cast<int>(decimal.digits.size());
    const bool fits = decimal.exponent < digits && places_after_point <= digits;
    return (decimal.negative ? "-" : "") + (fits ? PlainText(decimal) : ExponentText(decimal));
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

// The value a by-reference argument points at, as a VARIANT that borrows it; a value that is
// no reference is taken as it is. A reference to a reference is refused, as OLE Automation does.
HRESULT Dereferenced(const VARIANT& source, VARIANT& value) {
    if ((source.vt & VT_BYREF) == 0) {
        value = source;
        return S_OK;
    }
    if (source.byref == nullptr) {
        return E_INVALIDARG;
    }
    value = VARIANT{};
    value.vt = static_cast<VARTYPE>(source.vt & ~VT_BYREF);
    switch (value.vt) {
        case VT_BSTR:
            value.bstrVal = *source.pbstrVal;
            return S_OK;
        case VT_I4:
            value.lVal = *source.plVal;
            return S_OK;
        case VT_R8:
            value.dblVal = *source.pdblVal;
            return S_OK;
        case VT_BOOL:
            value.boolVal = *source.pboolVal;
            return S_OK;
        case VT_VARIANT:
            if ((source.pvarVal->vt & VT_BYREF) != 0) {
                return E_INVALIDARG;
            }
            value = *source.pvarVal;
            return S_OK;
        default:
            return DISP_E_BADVARTYPE;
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
    VARIANT value;
    if (HRESULT hr = Dereferenced(*source, value); FAILED(hr)) {
        return hr;
    }
    if (value.vt == VT_BSTR) {
        return VariantCopy(dest, &value);  // copies the text the reference points at
    }
    std::string text;
    if (!TextOf(value, flags, text)) {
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
