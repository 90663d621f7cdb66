// The layer's ITypeLib: the text of com/type_library_format.h read into a library with two type
// descriptions, index 0 the dual interface (its dispatch view) and index 1 the class.
//     ITypeLib* lib = nullptr;
//     HRESULT hr = platform::com::TypeLibraryFromText(text, &lib);
#pragma once

#include <string_view>

#include "com/oaidl.h"

namespace platform::com {

// TYPE_E_INVDATAREAD when the text is not a type library of this format.
HRESULT TypeLibraryFromText(std::string_view text, ITypeLib** lib);

}  // namespace platform::com
