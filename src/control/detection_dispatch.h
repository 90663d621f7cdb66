// Script's way into IDetection: the dispatch name table that GetIDsOfNames reads and the member
// table that Invoke follows (DISPID and flags choose the member, its parameter count is checked,
// every argument becomes text). The type library embedded in the module is written from the
// same member table.
#pragma once

#include "com/oaidl.h"
#include "control/i_detection.h"

namespace kvo {

class DetectionDispatch {
  public:
    // Names compare without regard to case; the first unknown name ends the call with
    // DISP_E_UNKNOWNNAME.
    static HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* dispids);

    static HRESULT Invoke(IDetection& detection, DISPID member, WORD flags, DISPPARAMS* params,
                          VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);
};

}  // namespace kvo
