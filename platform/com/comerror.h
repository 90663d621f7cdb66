// The HRESULTs of COM, OLE Automation and the type library services, beside the general ones of
// base/winerror.h, with their Windows names and values.
#pragma once

#include "base/winerror.h"

// The top bit marks a failure, the low 16 bits hold the code and the bits between them the
// facility: 0x80020001 is a failure of facility 2 (dispatch) with code 1.
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHresult(0x80020001u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHresult(0x80020003u);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHresult(0x80020004u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHresult(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHresult(0x80020006u);
inline constexpr HRESULT DISP_E_NONAMEDARGS = MakeHresult(0x80020007u);
inline constexpr HRESULT DISP_E_BADVARTYPE = MakeHresult(0x80020008u);
// From IDispatch::Invoke this says that EXCEPINFO holds the details; Registrar also returns it,
// with no details, for a script that does not parse.
inline constexpr HRESULT DISP_E_EXCEPTION = MakeHresult(0x80020009u);
inline constexpr HRESULT DISP_E_OVERFLOW = MakeHresult(0x8002000Au);
inline constexpr HRESULT DISP_E_BADINDEX = MakeHresult(0x8002000Bu);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHresult(0x8002000Eu);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = MakeHresult(0x8002000Fu);

inline constexpr HRESULT TYPE_E_INVDATAREAD = MakeHresult(0x80028018u);
inline constexpr HRESULT TYPE_E_REGISTRYACCESS = MakeHresult(0x8002801Cu);
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = MakeHresult(0x8002801Du);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHresult(0x8002802Bu);
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = MakeHresult(0x80029C4Au);

// These belong to facility 4, where a code's meaning depends on the interface or function that
// returned it.
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111u);
inline constexpr HRESULT REGDB_E_READREGDB = MakeHresult(0x80040150u);
inline constexpr HRESULT REGDB_E_WRITEREGDB = MakeHresult(0x80040151u);
// CoGetClassObject's answer when the context lacks CLSCTX_INPROC_SERVER or the class has no path
// under InprocServer32.
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154u);
// The class has a registered path, but the module there does not load.
inline constexpr HRESULT CO_E_DLLNOTFOUND = MakeHresult(0x800401F8u);
// The module loads but does not export DllGetClassObject.
inline constexpr HRESULT CO_E_ERRORINDLL = MakeHresult(0x800401F9u);
