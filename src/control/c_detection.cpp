/*
 * Keeps one COM object alive for its host and carries script and persistence calls to it. The
 * count in refs_ is moved only by the inner unknown; the public IUnknown methods forward to
 * controlling_, which is the outer object when there is one and the inner unknown otherwise.
 * Create builds the object, logs a header and hands out the first interface; the release that
 * brings the count to zero deletes it. Load and Save carry configId_ to and from a property bag
 * through Invoke, the route script takes, and the request members pass that text on with their own
 * argument.
 */
#include "control/c_detection.h"

#include <new>

#include "codepage/stringapiset.h"
#include "com/oleauto.h"
#include "com/wide_text.h"
#include "control/bstr_text.h"
#include "control/c_mardle_module.h"
#include "control/detection_dispatch.h"
#include "control/detection_ids.h"
#include "foundation/log.h"
#include "foundation/portable.h"

namespace kvo {

namespace {

// Load and Save share this name, so what one writes to a bag the other finds there.
constexpr const OLECHAR* kConfigIdName = OLESTR("ConfigID");
constexpr DWORD kSafetyOptions =
    INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

// IDetection's description from the type library in the module's own file, read afresh on
// every call.
HRESULT LoadInterfaceTypeInfo(ITypeInfo** info) {
    ITypeLib* lib = nullptr;
    WideString path = platform::com::WideFromUtf8(CMardleModule::Instance().Path());
    HRESULT hr = LoadTypeLib(path.c_str(), &lib);
    // A failed load leaves *info untouched, so callers set their pointer to null beforehand. On
    // success the caller owns the reference in *info; the library's own reference is dropped here
    // either way.
    if (FAILED(hr)) {
        return hr;
    }
    hr = lib->GetTypeInfoOfGuid(IID_IDetection, info);
    lib->Release();
    return hr;
}

}  // namespace

// The outer pointer is kept without AddRef, as COM aggregation requires: the outer object owns
// this one through inner_, and a counted reference back would form a cycle in which neither is
// freed.
CDetection::CDetection(IUnknown* outer)
    : inner_(*this), controlling_(outer != nullptr ? outer : &inner_) {
    // Paired with the Unlock in the destructor, so DllCanUnloadNow answers S_FALSE while an
    // instance exists.
    CMardleModule::Instance().Lock();
}

CDetection::~CDetection() {
    CMardleModule::Instance().Unlock();
}

HRESULT CDetection::Create(IUnknown* outer, REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    // An outer object must receive the inner unknown, the only interface here whose methods don't
    // delegate. With any other one its AddRef and Release would come straight back to itself, and
    // it could never release this object.
    if (outer != nullptr && riid != IID_IUnknown) {
        return CLASS_E_NOAGGREGATION;
    }
    auto* detection = new (std::nothrow) CDetection(outer);
    if (detection == nullptr) {
        return E_OUTOFMEMORY;
    }
    // refs_ is still 0 here. If FinalConstruct ever took and released a reference on an object
    // that isn't aggregated, the count would go 0, 1, 0 and the object would be deleted before
    // Create goes on.
    detection->FinalConstruct();
    // The inner unknown's reference keeps the object while the interface is asked for.
    detection->inner_.AddRef();
    HRESULT hr = detection->inner_.QueryInterface(riid, object);
    // After a successful query the count falls from 2 to 1, and that one belongs to the caller.
    // After a failed query it falls from 1 to 0, which runs FinalRelease and deletes the object,
    // while *object stays null.
    detection->inner_.Release();
    return hr;
}

// Runs for each new object, so each one sets the shared log's id and threshold again and writes
// another header.
void CDetection::FinalConstruct() {
    logging::Log& log = logging::Log::Instance();
    log.SetId("ActiveX");
    log.SetThreshold(0);
    log.Header();
}

void CDetection::FinalRelease() {
    auto scope = logging::Scope::Open("CDetection::FinalRelease");
}

// Each interface is a separate base with its own address inside the object, so the cast must name
// the right base before the pointer is stored as void*. IDispatch is reached through IDetection,
// and IPersist and IProvideClassInfo through the interfaces that extend them.
HRESULT STDMETHODCALLTYPE CDetection::InnerUnknown::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    CDetection& o = owner_;
    if (riid == IID_IUnknown) {
        *object = static_cast<IUnknown*>(this);
    } else if (riid == IID_IDetection || riid == IID_IDispatch) {
        *object = static_cast<IDetection*>(&o);
    } else if (riid == IID_IPersistPropertyBag || riid == IID_IPersist) {
        *object = static_cast<IPersistPropertyBag*>(&o);
    } else if (riid == IID_IObjectSafety) {
        *object = static_cast<IObjectSafety*>(&o);
    } else if (riid == IID_IProvideClassInfo2 || riid == IID_IProvideClassInfo) {
        *object = static_cast<IProvideClassInfo2*>(&o);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The reference is counted through the pointer handed out. IUnknown adds to refs_, while the
    // other interfaces go through controlling_, so in an aggregate their references land on the
    // outer object.
    static_cast<IUnknown*>(*object)->AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE CDetection::InnerUnknown::AddRef() {
    return ++owner_.refs_;
}

ULONG STDMETHODCALLTYPE CDetection::InnerUnknown::Release() {
    // The new count is kept in a local because inner_ is part of the owner: after the delete
    // neither this nor owner_ may be touched. FinalRelease runs first, while the object is still
    // whole.
    ULONG left = --owner_.refs_;
    if (left == 0) {
        owner_.FinalRelease();
        delete &owner_;
    }
    return left;
}

HRESULT STDMETHODCALLTYPE CDetection::QueryInterface(REFIID riid, void** object) {
    return controlling_->QueryInterface(riid, object);
}

ULONG STDMETHODCALLTYPE CDetection::AddRef() {
    return controlling_->AddRef();
}

ULONG STDMETHODCALLTYPE CDetection::Release() {
    return controlling_->Release();
}

// A type library that can't be loaded shows as a count of 0, not as an error; the type information
// is loaded only to find that out and is released again.
HRESULT STDMETHODCALLTYPE CDetection::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) {
        return E_POINTER;
    }
    ITypeInfo* info = nullptr;
    *count = SUCCEEDED(LoadInterfaceTypeInfo(&info)) ? 1 : 0;
    if (info != nullptr) {
        info->Release();
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CDetection::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    if (info == nullptr) {
        return E_POINTER;
    }
    *info = nullptr;
    if (index != 0) {
        return DISP_E_BADINDEX;
    }
    return LoadInterfaceTypeInfo(info);
}

HRESULT STDMETHODCALLTYPE CDetection::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                                    DISPID* dispids) {
    return DetectionDispatch::GetIDsOfNames(names, count, dispids);
}

HRESULT STDMETHODCALLTYPE CDetection::Invoke(DISPID member, REFIID, LCID, WORD flags,
                                             DISPPARAMS* params, VARIANT* result,
                                             EXCEPINFO* excepInfo, UINT* argErr) {
    return DetectionDispatch::Invoke(*this, member, flags, params, result, excepInfo, argErr);
}

// The inert members: they read nothing, write nothing and log nothing.
HRESULT STDMETHODCALLTYPE CDetection::put_Value(BSTR, BSTR) {
    return S_OK;
}
HRESULT STDMETHODCALLTYPE CDetection::get_Present(BSTR, LONG*) {
    return S_OK;
}
HRESULT STDMETHODCALLTYPE CDetection::get_Rating(BSTR, BSTR, LONG*) {
    return S_OK;
}
HRESULT STDMETHODCALLTYPE CDetection::get_Ranking(BSTR, BSTR, LONG*) {
    return S_OK;
}
HRESULT STDMETHODCALLTYPE CDetection::get_Unknown(BSTR, LONG*) {
    return S_OK;
}
HRESULT STDMETHODCALLTYPE CDetection::get_Score(BSTR, BSTR, BSTR*) {
    return S_OK;
}
HRESULT STDMETHODCALLTYPE CDetection::put_Host(BSTR) {
    return S_OK;
}
HRESULT STDMETHODCALLTYPE CDetection::get_Values(BSTR*) {
    return S_OK;
}
HRESULT STDMETHODCALLTYPE CDetection::put_Values(BSTR) {
    return S_OK;
}
HRESULT STDMETHODCALLTYPE CDetection::get_Config(BSTR, BSTR*) {
    return S_OK;
}
HRESULT STDMETHODCALLTYPE CDetection::put_Config(BSTR, BSTR) {
    return S_OK;
}
HRESULT STDMETHODCALLTYPE CDetection::put_System(BSTR, BSTR) {
    return S_OK;
}
HRESULT STDMETHODCALLTYPE CDetection::put_Test(BSTR, BSTR) {
    return S_OK;
}
HRESULT STDMETHODCALLTYPE CDetection::Init(BSTR, BSTR) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CDetection::get_ConfigID(BSTR* pVal) {
    try {
        // If the conversion throws, *pVal keeps what the caller had in it and the result is still
        // S_OK.
        if (pVal != nullptr) {
            *pVal = BstrText::FromText(configId_, kThreadTextCodePage);
        }
    } catch (...) {
        // No exception leaves a COM member.
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CDetection::put_ConfigID(BSTR newVal) {
    try {
        // The assignment happens only once the conversion has succeeded, so a conversion that
        // throws leaves the former id in place. A null BSTR sets an empty id.
        configId_ = BstrText::ToText(newVal, kThreadTextCodePage);
    } catch (...) {
        // No exception leaves a COM member.
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CDetection::GetClassID(CLSID* clsid) {
    if (clsid == nullptr) {
        return E_POINTER;
    }
    *clsid = CLSID_Detection;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CDetection::InitNew() {
    dirty_ = true;
    return S_OK;
}

// The property map's one entry, read through IDispatch as the bag's entries are written.
HRESULT CDetection::ReadConfigID(VARIANT& value) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return Invoke(kDispidConfigId, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                  nullptr);
}

// Reads the current value first only to learn which type to request. A bag that can't supply the
// entry isn't an error: configId_ stays as it was and the load succeeds. A failed put returns
// early, leaving dirty_ unchanged.
HRESULT STDMETHODCALLTYPE CDetection::Load(IPropertyBag* bag, IErrorLog* log) {
    if (bag == nullptr) {
        return E_POINTER;
    }
    VARIANT current;
    HRESULT hr = ReadConfigID(current);
    if (FAILED(hr)) {
        return hr;
    }
    VARIANT value;
    VariantInit(&value);
    value.vt = current.vt;  // the type the bag is asked for
    // Only the type was needed, so the text that the getter allocated is freed here.
    VariantClear(&current);
    if (SUCCEEDED(bag->Read(kConfigIdName, &value, log))) {
        // A property put passes its new value as a named argument with the id DISPID_PROPERTYPUT,
        // hence one argument, one of them named.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS put{&value, &named, 1, 1};
        hr = Invoke(kDispidConfigId, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr,
                    nullptr);
        // Cleared before hr is tested, so the bag's value is freed on the failing path too.
        VariantClear(&value);
        if (FAILED(hr)) {
            return hr;
        }
    }
    dirty_ = false;
    return S_OK;
}

// ConfigID is written whatever the last argument says, as it is the one property.
HRESULT STDMETHODCALLTYPE CDetection::Save(IPropertyBag* bag, BOOL clearDirty, BOOL) {
    if (bag == nullptr) {
        return E_POINTER;
    }
    VARIANT value;
    HRESULT hr = ReadConfigID(value);
    if (SUCCEEDED(hr)) {
        hr = bag->Write(kConfigIdName, &value);
        VariantClear(&value);
    }
    // A failed write, or a caller that only wants a copy, leaves the dirty mark standing.
    if (SUCCEEDED(hr) && clearDirty) {
        dirty_ = false;
    }
    return hr;
}

// The answer is the same for whichever interface is asked about: both options supported and both
// enabled.
HRESULT STDMETHODCALLTYPE CDetection::GetInterfaceSafetyOptions(REFIID, DWORD* supported,
                                                                DWORD* enabled) {
    if (supported == nullptr || enabled == nullptr) {
        return E_POINTER;
    }
    *supported = kSafetyOptions;
    *enabled = kSafetyOptions;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CDetection::SetInterfaceSafetyOptions(REFIID, DWORD, DWORD) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CDetection::GetClassInfo(ITypeInfo** info) {
    if (info == nullptr) {
        return E_POINTER;
    }
    *info = nullptr;
    return CMardleModule::Instance().GetClassTypeInfo(info);
}

// There is no default event interface to name, so that kind gives E_FAIL and the others
// E_INVALIDARG. The caller's GUID is zeroed in both cases.
HRESULT STDMETHODCALLTYPE CDetection::GetGUID(DWORD kind, GUID* guid) {
    if (guid == nullptr) {
        return E_POINTER;
    }
    *guid = GUID{};
    return kind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? E_FAIL : E_INVALIDARG;
}

}  // namespace kvo
