// GUID creation and the GUID text form in the Windows shape: version-4 GUIDs from the kernel's
// random source, and the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case
// digits) in UTF-16. guid/guid_text.h has the same text form as std::string.
#pragma once

#include "base/windef.h"
#include "base/winerror.h"

extern "C" {

// A random version-4 (variant 1) GUID. E_POINTER for a null out-pointer, E_FAIL when the random
// source fails.
HRESULT CoCreateGuid(GUID* guid);

// Writes the braced text form and its NUL; returns the chars written including the NUL (39), or 0
// when text is null or max_chars is below 39.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int max_chars);

// Reads the braced text form (hex digits in either case). CO_E_CLASSSTRING for anything else;
// *clsid is then set to all zeros.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);

// The same reading for interface identifiers; E_INVALIDARG for bad text.
HRESULT IIDFromString(LPCOLESTR text, IID* iid);

}  // extern "C"
