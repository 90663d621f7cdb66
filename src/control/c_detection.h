// CDetection, the control's scriptable object. It answers to IDetection (dual, for script
// through IDispatch), IPersistPropertyBag (the page's "ConfigID" parameter), IObjectSafety and
// IProvideClassInfo2, and can be aggregated: created with an outer object it delegates its
// IUnknown to it. Instances are made by the class factory through Create.
#pragma once

#include <atomic>
#include <string>

#include "com/ocidl.h"
#include "control/i_detection.h"

namespace kvo {

class CDetection final : public IDetection,
                         public IPersistPropertyBag,
                         public IObjectSafety,
                         public IProvideClassInfo2 {
  public:
    // CLASS_E_NOAGGREGATION when an outer object asks for anything but IUnknown.
    static HRESULT Create(IUnknown* outer, REFIID riid, void** object);

    // IUnknown, delegating to the controlling unknown.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* dispids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                     UINT* argErr) override;

    // IDetection. The three working members, get_Value, get_System and get_Test, live in
    // c_detection_requests.cpp; c_detection.cpp keeps the ConfigID pair, and the rest there do
    // nothing and return S_OK.
    HRESULT STDMETHODCALLTYPE get_Value(BSTR path, BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Value(BSTR path, BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_Present(BSTR path, LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Rating(BSTR path, BSTR Value, LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Ranking(BSTR path, BSTR Value, LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Unknown(BSTR path, LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Score(BSTR path, BSTR Value, BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Host(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_Values(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Values(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_Config(BSTR filter, BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Config(BSTR filter, BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_System(BSTR filter, BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_System(BSTR filter, BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_Test(BSTR filter, BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Test(BSTR filter, BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE Init(BSTR Host, BSTR System) override;
    HRESULT STDMETHODCALLTYPE get_ConfigID(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_ConfigID(BSTR newVal) override;

    // IPersist, IPersistPropertyBag
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
    HRESULT STDMETHODCALLTYPE InitNew() override;
    HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog* log) override;
    HRESULT STDMETHODCALLTYPE Save(IPropertyBag* bag, BOOL clearDirty,
                                   BOOL saveAllProperties) override;

    // IObjectSafety
    HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(REFIID riid, DWORD* supported,
                                                        DWORD* enabled) override;
    HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(REFIID riid, DWORD mask,
                                                        DWORD enabled) override;

    // IProvideClassInfo, IProvideClassInfo2
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) override;

  private:
    // The object's own IUnknown, which an outer object holds when it aggregates this one.
    class InnerUnknown final : public IUnknown {
      public:
        explicit InnerUnknown(CDetection& owner) : owner_(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;

      private:
        CDetection& owner_;
    };

    explicit CDetection(IUnknown* outer);
    ~CDetection();
    CDetection(const CDetection&) = delete;
    CDetection& operator=(const CDetection&) = delete;

    void FinalConstruct();
    void FinalRelease();
    HRESULT ReadConfigID(VARIANT& value);

    InnerUnknown inner_;
    IUnknown* controlling_;
    std::atomic<ULONG> refs_{0};
    std::string configId_;
    bool dirty_ = false;
};

}  // namespace kvo
