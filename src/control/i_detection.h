// IDetection, the control's dual scriptable interface: after IDispatch's slots its members stand
// in DISPID order (1 to 13). Script reaches them through IDispatch::Invoke; a vtable caller in
// the same process may call them directly.
#pragma once

#include "com/oaidl.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

namespace kvo {

// The order of declarations fixes the vtable slots, so a member inserted, removed or moved shifts
// those after it for callers already built against the interface. By COM's rule a BSTR passed in
// stays the caller's, and one returned through pVal is the caller's to free.
struct IDetection : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Value(BSTR path, BSTR* pVal) = 0;
    // Shares DISPID 1 with get_Value; the flags given to Invoke tell a write from a read.
    virtual HRESULT STDMETHODCALLTYPE put_Value(BSTR path, BSTR newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Present(BSTR path, LONG* pVal) = 0;
    // Two inputs come before the out-parameter, so reading this property takes two arguments.
    virtual HRESULT STDMETHODCALLTYPE get_Rating(BSTR path, BSTR Value, LONG* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Ranking(BSTR path, BSTR Value, LONG* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Unknown(BSTR path, LONG* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Score(BSTR path, BSTR Value, BSTR* pVal) = 0;
    // DISPID 7 has a put and no get: it can be set but not read back.
    virtual HRESULT STDMETHODCALLTYPE put_Host(BSTR newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Values(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Values(BSTR newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Config(BSTR filter, BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Config(BSTR filter, BSTR newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_System(BSTR filter, BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_System(BSTR filter, BSTR newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Test(BSTR filter, BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Test(BSTR filter, BSTR newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE Init(BSTR Host, BSTR System) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ConfigID(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ConfigID(BSTR newVal) = 0;
};

}  // namespace kvo

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
