// OLE Automation's functions: BSTR allocation, VARIANT handling and conversion to text, and
// loading and registering type libraries. A type library lives in an ELF section of its module
// file (see com/type_library_format.h) and is read from the file, never by loading it.
#pragma once

#include "com/oaidl.h"

extern "C" {

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);  // null text: zeroed characters
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);  // 0 for a null BSTR
UINT SysStringByteLen(BSTR text);

void VariantInit(VARIANTARG* value);
HRESULT VariantClear(VARIANTARG* value);
HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* source);
// dest may be source. Converts to VT_BSTR from the integers, reals, VT_BOOL and VT_EMPTY;
// VT_NULL and the other types give DISP_E_TYPEMISMATCH, other targets DISP_E_BADVARTYPE.
HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* source, USHORT flags, VARTYPE vt);

HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** lib);
HRESULT LoadRegTypeLib(REFGUID guid, WORD major, WORD minor, LCID lcid, ITypeLib** lib);
// Writes HKCR\TypeLib\{lib}\major.minor (help string), its "0\win32" (path), FLAGS and HELPDIR.
HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir);
HRESULT UnRegisterTypeLib(REFGUID guid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);
}

inline constexpr USHORT VARIANT_NOVALUEPROP = 0x1;
inline constexpr USHORT VARIANT_ALPHABOOL = 0x2;
