/*
 * Serves IDispatch for IDetection from the table kMembers, whose rows hold a member's DISPID,
 * kind, parameters and a function that makes the typed call. GetIDsOfNames turns names into
 * DISPIDs; Invoke then picks a row by DISPID and flags, puts the arguments into parameter order as
 * BSTRs and calls the row's function. The same rows feed the type library image built at compile
 * time, so the calls and the library's description stay in step. The names come from a separate
 * table, which has to be kept in step by hand.
 */
#include "control/detection_dispatch.h"

#include <array>
#include <iterator>
#include <string_view>

#include "base/ascii.h"
#include "com/oleauto.h"
#include "com/type_library_format.h"
#include "control/detection_ids.h"
#include "foundation/portable.h"

namespace kvo {

namespace {

namespace typelib = platform::com::typelib;

// Sizes the arrays in TextArguments. No row takes more than two parameters, so a call with three
// passes the first limit in Invoke and is turned down by the exact count.
constexpr UINT kMaxArguments = 3;

using Call = HRESULT (*)(IDetection& detection, const BSTR* args, VARIANT& result);

// The type half describes the member for the type library and gives the parameter count that
// Invoke enforces. The call half may therefore index args up to paramCount without checking.
struct DetectionMember {
    typelib::Member type;
    Call call;
};

// Members hand their out-parameter over to the result, which starts empty: a member that
// writes nothing yields an empty text or 0.
template <typename Member>
HRESULT TextResult(VARIANT& result, Member member) {
    // Type and null pointer are set before the call, so the result can be cleared whatever the
    // member does; a null BSTR stands for empty text.
    result.vt = VT_BSTR;
    result.bstrVal = nullptr;
    return member(&result.bstrVal);
}

template <typename Member>
HRESULT NumberResult(VARIANT& result, Member member) {
    result.vt = VT_I4;
    result.lVal = 0;
    return member(&result.lVal);
}

// All parameters are BSTRs, which is why TextArguments can turn each argument into text without
// looking at the member.
constexpr typelib::Param kPath{"path", VT_BSTR};
constexpr typelib::Param kValue{"Value", VT_BSTR};
constexpr typelib::Param kFilter{"filter", VT_BSTR};
constexpr typelib::Param kNewValue{"newVal", VT_BSTR};
constexpr typelib::Param kHost{"Host", VT_BSTR};
constexpr typelib::Param kSystem{"System", VT_BSTR};

// IDetection's members in vtable order; a property's get comes before its put.
constexpr DetectionMember kMembers[] = {
    {{kDispidValue, INVOKE_PROPERTYGET, "Value", VT_BSTR, {kPath}, 1, "property Value"},
     [](IDetection& d, const BSTR* a, VARIANT& r) {
         // Here a[0] is path, the first declared parameter, because TextArguments has already
         // undone the reversed order of the caller's block.
         return TextResult(r, [&](BSTR* out) { return d.get_Value(a[0], out); });
     }},
    {{kDispidValue, INVOKE_PROPERTYPUT, "Value", VT_EMPTY, {kPath, kNewValue}, 2, "property Value"},
     [](IDetection& d, const BSTR* a, VARIANT&) { return d.put_Value(a[0], a[1]); }},
    {{kDispidPresent, INVOKE_PROPERTYGET, "Present", VT_I4, {kPath}, 1, "property Present"},
     [](IDetection& d, const BSTR* a, VARIANT& r) {
         return NumberResult(r, [&](LONG* out) { return d.get_Present(a[0], out); });
     }},
    {{kDispidRating, INVOKE_PROPERTYGET, "Rating", VT_I4, {kPath, kValue}, 2, "property Rating"},
     [](IDetection& d, const BSTR* a, VARIANT& r) {
         return NumberResult(r, [&](LONG* out) { return d.get_Rating(a[0], a[1], out); });
     }},
    {{kDispidRanking, INVOKE_PROPERTYGET, "Ranking", VT_I4, {kPath, kValue}, 2, "property Ranking"},
     [](IDetection& d, const BSTR* a, VARIANT& r) {
         return NumberResult(r, [&](LONG* out) { return d.get_Ranking(a[0], a[1], out); });
     }},
    {{kDispidUnknown, INVOKE_PROPERTYGET, "Unknown", VT_I4, {kPath}, 1, "property Unknown"},
     [](IDetection& d, const BSTR* a, VARIANT& r) {
         return NumberResult(r, [&](LONG* out) { return d.get_Unknown(a[0], out); });
     }},
    {{kDispidScore, INVOKE_PROPERTYGET, "Score", VT_BSTR, {kPath, kValue}, 2, "property Score"},
     [](IDetection& d, const BSTR* a, VARIANT& r) {
         return TextResult(r, [&](BSTR* out) { return d.get_Score(a[0], a[1], out); });
     }},
    {{kDispidHost, INVOKE_PROPERTYPUT, "Host", VT_EMPTY, {kNewValue}, 1, "property Host"},
     [](IDetection& d, const BSTR* a, VARIANT&) { return d.put_Host(a[0]); }},
    {{kDispidValues, INVOKE_PROPERTYGET, "Values", VT_BSTR, {}, 0, "property Values"},
     [](IDetection& d, const BSTR*, VARIANT& r) {
         return TextResult(r, [&](BSTR* out) { return d.get_Values(out); });
     }},
    {{kDispidValues, INVOKE_PROPERTYPUT, "Values", VT_EMPTY, {kNewValue}, 1, "property Values"},
     [](IDetection& d, const BSTR* a, VARIANT&) { return d.put_Values(a[0]); }},
    {{kDispidConfig, INVOKE_PROPERTYGET, "Config", VT_BSTR, {kFilter}, 1, "property Config"},
     [](IDetection& d, const BSTR* a, VARIANT& r) {
         return TextResult(r, [&](BSTR* out) { return d.get_Config(a[0], out); });
     }},
    {{kDispidConfig,
      INVOKE_PROPERTYPUT,
      "Config",
      VT_EMPTY,
      {kFilter, kNewValue},
      2,
      "property Config"},
     [](IDetection& d, const BSTR* a, VARIANT&) { return d.put_Config(a[0], a[1]); }},
    {{kDispidSystem, INVOKE_PROPERTYGET, "System", VT_BSTR, {kFilter}, 1, "property System"},
     [](IDetection& d, const BSTR* a, VARIANT& r) {
         return TextResult(r, [&](BSTR* out) { return d.get_System(a[0], out); });
     }},
    {{kDispidSystem,
      INVOKE_PROPERTYPUT,
      "System",
      VT_EMPTY,
      {kFilter, kNewValue},
      2,
      "property System"},
     [](IDetection& d, const BSTR* a, VARIANT&) { return d.put_System(a[0], a[1]); }},
    {{kDispidTest, INVOKE_PROPERTYGET, "Test", VT_BSTR, {kFilter}, 1, "property Test"},
     [](IDetection& d, const BSTR* a, VARIANT& r) {
         return TextResult(r, [&](BSTR* out) { return d.get_Test(a[0], out); });
     }},
    {{kDispidTest, INVOKE_PROPERTYPUT, "Test", VT_EMPTY, {kFilter, kNewValue}, 2, "property Test"},
     [](IDetection& d, const BSTR* a, VARIANT&) { return d.put_Test(a[0], a[1]); }},
    {{kDispidInit, INVOKE_FUNC, "Init", VT_EMPTY, {kHost, kSystem}, 2, "method Init"},
     [](IDetection& d, const BSTR* a, VARIANT&) { return d.Init(a[0], a[1]); }},
    {{kDispidConfigId, INVOKE_PROPERTYGET, "ConfigID", VT_BSTR, {}, 0, "property ConfigId"},
     [](IDetection& d, const BSTR*, VARIANT& r) {
         return TextResult(r, [&](BSTR* out) { return d.get_ConfigID(out); });
     }},
    {{kDispidConfigId,
      INVOKE_PROPERTYPUT,
      "ConfigID",
      VT_EMPTY,
      {kNewValue},
      1,
      "property ConfigId"},
     [](IDetection& d, const BSTR* a, VARIANT&) { return d.put_ConfigID(a[0]); }},
};

// One spelling and its DISPID. Value, get_Value and put_Value share an id; the flags given to
// Invoke, not the spelling, decide between reading and writing.
struct DispatchName {
    WideStringView name;
    DISPID id;
};

// A member added to kMembers needs its rows here too, or a script cannot find it by name.
constexpr DispatchName kDispatchNames[] = {
    {OLESTR("Value"), kDispidValue},
    {OLESTR("get_Value"), kDispidValue},
    {OLESTR("put_Value"), kDispidValue},
    {OLESTR("Present"), kDispidPresent},
    {OLESTR("get_Present"), kDispidPresent},
    {OLESTR("Rating"), kDispidRating},
    {OLESTR("get_Rating"), kDispidRating},
    {OLESTR("Ranking"), kDispidRanking},
    {OLESTR("get_Ranking"), kDispidRanking},
    {OLESTR("Unknown"), kDispidUnknown},
    {OLESTR("get_Unknown"), kDispidUnknown},
    {OLESTR("Score"), kDispidScore},
    {OLESTR("get_Score"), kDispidScore},
    {OLESTR("Host"), kDispidHost},
    {OLESTR("put_Host"), kDispidHost},
    {OLESTR("Values"), kDispidValues},
    {OLESTR("get_Values"), kDispidValues},
    {OLESTR("put_Values"), kDispidValues},
    {OLESTR("Config"), kDispidConfig},
    {OLESTR("get_Config"), kDispidConfig},
    {OLESTR("put_Config"), kDispidConfig},
    {OLESTR("System"), kDispidSystem},
    {OLESTR("get_System"), kDispidSystem},
    {OLESTR("put_System"), kDispidSystem},
    {OLESTR("Test"), kDispidTest},
    {OLESTR("get_Test"), kDispidTest},
    {OLESTR("put_Test"), kDispidTest},
    {OLESTR("Init"), kDispidInit},
    {OLESTR("ConfigID"), kDispidConfigId},
    {OLESTR("get_ConfigID"), kDispidConfigId},
    {OLESTR("put_ConfigID"), kDispidConfigId},
};
// Stops the build when rows are added or removed without updating the count.
static_assert(std::size(kDispatchNames) == 31);

// Copies the type halves, in the same order, into an array of their own, because the library
// description takes a plain run of typelib::Member without the call pointers.
constexpr auto kTypeMembers = [] {
    std::array<typelib::Member, std::size(kMembers)> members{};
    for (std::size_t i = 0; i < members.size(); ++i) {
        members[i] = kMembers[i].type;
    }
    return members;
}();

// The 1 and 0 are the version that CMardleModule passes to LoadRegTypeLib, so both places must
// change together.
constexpr typelib::Description kTypeLibrary{
    LIBID_Mardle,
    1,
    0,
    "Mardle",
    "Mardle 1.0 Type Library",
    IID_IDetection,
    "IDetection",
    "IDetection Interface",
    TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE,
    kTypeMembers.data(),
    kTypeMembers.size(),
    CLSID_Detection,
    "Detection",
    "Detection Class",
};

// The module's embedded type library, read back from the file by LoadTypeLib.
[[gnu::section(".kvo_typelib"), gnu::used]] constexpr auto kTypeLibraryImage =
    typelib::Image<typelib::Size(kTypeLibrary)>(kTypeLibrary);

// A property that can be read and written is chosen by the flags, the get first; a member
// alone on its DISPID is called whatever the flags say.
const DetectionMember* Choose(DISPID id, WORD flags) {
    // Two slots are enough because no DISPID in the table has more than one get and one other row.
    const DetectionMember* get = nullptr;
    const DetectionMember* other = nullptr;
    int count = 0;
    for (const DetectionMember& member : kMembers) {
        if (member.type.id != id) {
            continue;
        }
        ++count;
        (member.type.kind == INVOKE_PROPERTYGET ? get : other) = &member;
    }
    // For example, Present has only a get, so even a plain method call reaches it.
    if (count == 1) {
        return get != nullptr ? get : other;
    }
    // The flags are tested as bits because callers may combine them: DISPATCH_METHOD with
    // DISPATCH_PROPERTYGET is 1 | 2 = 3 and still selects the get.
    if (count == 2 && (flags & DISPATCH_PROPERTYGET) != 0) {
        return get;
    }
    if (count == 2 && (flags & DISPATCH_PROPERTYPUT) != 0) {
        return other;
    }
    // Reached for an unknown DISPID, or for a get and put pair called with neither property flag.
    return nullptr;
}

// Arguments must be positional, except for the one name that marks the new value of a property
// put. That value comes first in the block, so after reversal it is the last parameter, which is
// newVal in every put row.
bool NamedArgumentsAllowed(const DISPPARAMS& params, WORD flags) {
    if (params.cNamedArgs == 0) {
        return true;
    }
    return params.cNamedArgs == 1 && params.rgdispidNamedArgs != nullptr &&
           params.rgdispidNamedArgs[0] == DISPID_PROPERTYPUT && (flags & DISPATCH_PROPERTYPUT) != 0;
}

// The arguments as text, first parameter first (the block holds them last first).
class TextArguments {
  public:
    // Initialises all slots, used or not, because the destructor clears all of them.
    TextArguments() {
        for (VARIANT& value : converted_) {
            VariantInit(&value);
        }
    }
    // Frees just the BSTRs that conversion created. Arguments that arrived as BSTRs are borrowed
    // in texts_ and remain the caller's.
    ~TextArguments() {
        for (VARIANT& value : converted_) {
            VariantClear(&value);
        }
    }
    // A copy would hold the same converted BSTRs and free them a second time.
    TextArguments(const TextArguments&) = delete;
    TextArguments& operator=(const TextArguments&) = delete;

    // Needs cArgs to be at most kMaxArguments, which Invoke checks beforehand. After a failure,
    // slots already converted are still freed by the destructor.
    HRESULT Convert(const DISPPARAMS& params, UINT* argErr) {
        for (UINT i = 0; i < params.cArgs; ++i) {
            // With two arguments, i = 0 reads position 1, the first parameter, and i = 1 reads
            // position 0.
            UINT position = params.cArgs - 1 - i;
            // Windows declares the source of VariantChangeType without const.
            VARIANT& given = params.rgvarg[position];
            if (given.vt == VT_BSTR) {
                texts_[i] = given.bstrVal;
                continue;
            }
            // Other types are converted into a slot owned here, leaving the caller's variant
            // unchanged; the integer 5 becomes the text "5".
            if (FAILED(VariantChangeType(&converted_[i], &given, 0, VT_BSTR))) {
                // The index reported is the one in the caller's reversed block, as IDispatch
                // defines it, not the parameter number.
                if (argErr != nullptr) {
                    *argErr = position;
                }
                return DISP_E_TYPEMISMATCH;
            }
            texts_[i] = converted_[i].bstrVal;
        }
        return S_OK;
    }
    // The pointers are good only while this object and the caller's arguments live.
    const BSTR* Texts() const { return texts_.data(); }

  private:
    std::array<VARIANT, kMaxArguments> converted_;
    std::array<BSTR, kMaxArguments> texts_{};
};

}  // namespace

HRESULT DetectionDispatch::GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* dispids) {
    if (names == nullptr || dispids == nullptr) {
        return E_INVALIDARG;
    }
    // The search ends at the first name that is null or not in the table: its entry holds
    // DISPID_UNKNOWN, earlier ones keep their ids and later ones stay unwritten.
    for (UINT i = 0; i < count; ++i) {
        dispids[i] = DISPID_UNKNOWN;
        for (const DispatchName& entry : kDispatchNames) {
            if (names[i] != nullptr &&
                platform::ascii::EqualsIgnoringCase<OLECHAR>(names[i], entry.name)) {
                dispids[i] = entry.id;
                break;
            }
        }
        if (dispids[i] == DISPID_UNKNOWN) {
            return DISP_E_UNKNOWNNAME;
        }
    }
    return S_OK;
}

HRESULT DetectionDispatch::Invoke(IDetection& detection, DISPID member, WORD flags,
                                  DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                  UINT* argErr) {
    // A null rgvarg is fine when there are no arguments; ReadConfigID calls this way.
    if (params == nullptr || (params->cArgs != 0 && params->rgvarg == nullptr)) {
        return DISP_E_BADVARTYPE;
    }
    // Has to come before Convert, which fills arrays of this size without a bound check of its
    // own.
    if (params->cArgs > kMaxArguments) {
        return DISP_E_BADPARAMCOUNT;
    }
    if (!NamedArgumentsAllowed(*params, flags)) {
        return DISP_E_NONAMEDARGS;
    }
    // The caller's variant may be uninitialised, so it is set to empty without freeing old
    // content. The checks above return with it untouched; later failures before the member call
    // leave it empty.
    if (result != nullptr) {
        VariantInit(result);
    }
    const DetectionMember* chosen = Choose(member, flags);
    if (chosen == nullptr) {
        return DISP_E_MEMBERNOTFOUND;
    }
    // The count must match exactly, as the row's function reads all its parameters and none is
    // optional.
    if (params->cArgs != chosen->type.paramCount) {
        return DISP_E_BADPARAMCOUNT;
    }
    TextArguments arguments;
    if (HRESULT hr = arguments.Convert(*params, argErr); FAILED(hr)) {
        return hr;
    }
    VARIANT answer;
    VariantInit(&answer);
    HRESULT hr = chosen->call(detection, arguments.Texts(), answer);
    // The plain copy hands any BSTR in answer to the caller, so answer must not be cleared as
    // well. With nobody to take it, it is freed here.
    if (result != nullptr) {
        *result = answer;
    } else {
        VariantClear(&answer);
    }
    // Resetting the whole structure first leaves no stray string pointers for the caller to free.
    if (FAILED(hr) && excepInfo != nullptr) {
        *excepInfo = EXCEPINFO{};
        excepInfo->scode = hr;
    }
    return hr;
}

}  // namespace kvo
