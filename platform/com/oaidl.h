// OLE Automation's types and interfaces: BSTR, VARIANT, the dispatch call's parameter and
// exception blocks, IDispatch, and the part of ITypeLib/ITypeInfo a script host reads (member
// names, DISPIDs, parameter counts, help strings). The functions that work on these types are in
// com/oleauto.h.
#pragma once

#include "base/windef.h"
#include "com/unknwn.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// A BSTR points at UTF-16 text preceded by its length in bytes (4 bytes) and followed by a NUL.
using BSTR = OLECHAR*;
using VARTYPE = USHORT;
using VARIANT_BOOL = SHORT;
using DISPID = LONG;
using MEMBERID = DISPID;
using SCODE = LONG;
using HREFTYPE = DWORD;
using FLOAT = float;
using DOUBLE = double;

// True is -1, all 16 bits set, so that a bitwise NOT turns it into VARIANT_FALSE. Test against
// VARIANT_FALSE; a comparison with 1 fails for this value.
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// The numbers are part of the Automation binary contract and must not be renumbered; 15 is left
// out on purpose of the numbering, not free for a new type.
enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    // VT_ARRAY and VT_BYREF are flags added to an element type: a BSTR passed by reference is
    // VT_BYREF | VT_BSTR, 0x4008.
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
};

struct IDispatch;

// vt tells which union member is valid; reading another one reinterprets the same bytes. Set vt
// and the value together, because VariantClear goes by vt when it decides what to release.
struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        // The untyped view of the pointer that the typed members below share when vt carries
        // VT_BYREF.
        PVOID byref;
        // VT_BYREF with the type: a script engine's variable, passed by reference.
        BSTR* pbstrVal;
        LONG* plVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        VARIANT* pvarVal;
    };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

// The arguments of a dispatch call, last parameter first.
struct DISPPARAMS {
    // For f(a, b, c) cArgs is 3, rgvarg[0] holds c and rgvarg[2] holds a, so positional parameter
    // i, counted from 0, is rgvarg[cArgs - 1 - i].
    VARIANTARG* rgvarg;
    // Named arguments stand first in rgvarg, and entry i here names rgvarg[i]. A property put
    // passes its new value this way, under DISPID_PROPERTYPUT.
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

// Meaningful only when Invoke returns DISP_E_EXCEPTION. The caller then owns the three strings and
// frees them with SysFreeString.
struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    // When not null, the caller runs this before it reads the strings, so a server can put off
    // building them until they are wanted.
    HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

// Bits of Invoke's flags, which may be combined: a script engine that cannot tell a call from a
// property read passes DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0x3. Test them with a mask, not for
// equality.
inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

// GetIDsOfNames stores this for a name it does not know, so no real member may use it.
inline constexpr DISPID DISPID_UNKNOWN = -1;
// The default member, used when script treats the object itself as a value.
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
// Passed to ITypeInfo::GetDocumentation, it asks about the type itself instead of one of its
// members.
inline constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

// The values count up from 0, which makes TKIND_DISPATCH 4 and TKIND_COCLASS 5; a kind inserted in
// the middle would renumber those after it.
enum TYPEKIND {
    TKIND_ENUM = 0,
    TKIND_RECORD,
    TKIND_MODULE,
    TKIND_INTERFACE,
    TKIND_DISPATCH,
    TKIND_COCLASS,
    TKIND_ALIAS,
    TKIND_UNION,
    TKIND_MAX
};

// The same bits as the DISPATCH_ flags, so a function's invkind can be tested directly against
// Invoke's flags.
enum INVOKEKIND {
    INVOKE_FUNC = 1,
    INVOKE_PROPERTYGET = 2,
    INVOKE_PROPERTYPUT = 4,
    INVOKE_PROPERTYPUTREF = 8
};

enum FUNCKIND { FUNC_VIRTUAL, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC, FUNC_DISPATCH };
enum CALLCONV { CC_FASTCALL = 0, CC_CDECL = 1, CC_STDCALL = 4 };
enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32, SYS_MAC, SYS_WIN64 };

inline constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
inline constexpr WORD TYPEFLAG_FDUAL = 0x40;
inline constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
inline constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;
inline constexpr WORD LIBFLAG_FHASDISKIMAGE = 0x8;

// Bits that combine: a return value is normally PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, 0xA.
inline constexpr USHORT PARAMFLAG_NONE = 0x0;
inline constexpr USHORT PARAMFLAG_FIN = 0x1;
inline constexpr USHORT PARAMFLAG_FOUT = 0x2;
inline constexpr USHORT PARAMFLAG_FRETVAL = 0x8;

// Holds the bare VARTYPE, so what a pointer points at or which user-defined type is meant cannot
// be expressed here.
struct TYPEDESC {
    VARTYPE vt;
};

struct PARAMDESC {
    USHORT wParamFlags;
};

struct ELEMDESC {
    TYPEDESC tdesc;
    PARAMDESC paramdesc;
};

// The fields of the Windows structures that the layer's type libraries fill.
struct TYPEATTR {
    GUID guid;
    LCID lcid;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    TYPEKIND typekind;
    // GetFuncDesc takes indexes from 0 to cFuncs - 1.
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
};

// Describes one function. lprgelemdescParam points at cParams entries in declaration order, the
// reverse of DISPPARAMS::rgvarg, and belongs to the description, so it must not be used after
// ReleaseFuncDesc.
struct FUNCDESC {
    MEMBERID memid;
    ELEMDESC* lprgelemdescParam;
    FUNCKIND funckind;
    INVOKEKIND invkind;
    CALLCONV callconv;
    SHORT cParams;
    SHORT cParamsOpt;
    SHORT oVft;
    ELEMDESC elemdescFunc;
    WORD wFuncFlags;
};

// The GUID, version and language here are the values by which LoadRegTypeLib finds a registered
// library.
struct TLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};

// Declared for the shape of the interfaces only; the layer never hands one out.
struct ITypeComp;
struct VARDESC;
struct IRecordInfo;

struct ITypeLib;

// The methods the layer has no use for still hold their vtable slots; removing one would send
// callers of the later methods to the wrong function. What GetTypeAttr, GetFuncDesc and GetVarDesc
// hand out goes back through the matching Release method of the same object.
struct ITypeInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** attr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** comp) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** desc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** desc) = 0;
    // names[0] receives the member's name and the following entries its parameters' names; count
    // tells how many were filled, and the caller frees each of them.
    virtual HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* names, UINT maxNames,
                                               UINT* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* ref) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count,
                                                    MEMBERID* memids) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(PVOID instance, MEMBERID memid, WORD flags,
                                             DISPPARAMS* params, VARIANT* result,
                                             EXCEPINFO* excepInfo, UINT* argErr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* name, BSTR* docString,
                                                       DWORD* helpContext, BSTR* helpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID memid, INVOKEKIND kind, BSTR* dllName,
                                                  BSTR* name, WORD* ordinal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID memid, INVOKEKIND kind,
                                                      PVOID* address) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid,
                                                     PVOID* object) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMops(MEMBERID memid, BSTR* mops) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
    virtual void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attr) = 0;
    virtual void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* desc) = 0;
    virtual void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* desc) = 0;
};

// Unlike IDispatch's method of the same name, GetTypeInfoCount returns the number itself; valid
// indexes run from 0 to one below it.
struct ITypeLib : IUnknown {
    virtual UINT STDMETHODCALLTYPE GetTypeInfoCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** attr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** comp) = 0;
    // Index -1 asks for the documentation of the library itself.
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* docString,
                                                       DWORD* helpContext, BSTR* helpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsName(LPOLESTR name, ULONG hash, BOOL* found) = 0;
    // found works both ways: on entry the room in infos and memids, on return the number of
    // matches stored.
    virtual HRESULT STDMETHODCALLTYPE FindName(LPOLESTR name, ULONG hash, ITypeInfo** infos,
                                               MEMBERID* memids, USHORT* found) = 0;
    virtual void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attr) = 0;
};

// Late binding takes two steps: GetIDsOfNames turns a name into a DISPID, then Invoke calls the
// member by that number, which a caller may keep and reuse.
struct IDispatch : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    // names[0] is the member and any further names are its parameters; dispids needs room for
    // count entries.
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count,
                                                    LCID lcid, DISPID* dispids) = 0;
    // argErr receives an index into rgvarg, so it counts from the last argument, not the first.
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags,
                                             DISPPARAMS* params, VARIANT* result,
                                             EXCEPINFO* excepInfo, UINT* argErr) = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
