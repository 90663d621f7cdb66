// The component category manager built into the layer: it records a class's implemented and
// required categories under HKCR\CLSID\{class}\Implemented Categories (Required Categories) and
// the categories themselves under HKCR\Component Categories. CoCreateInstance hands it out for
// CLSID_StdComponentCategoriesMgr.
#pragma once

#include "com/comcat.h"

namespace platform::com {

HRESULT CreateCategoryManager(REFIID riid, void** object);

}  // namespace platform::com
