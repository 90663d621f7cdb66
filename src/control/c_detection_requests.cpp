// CDetection's three working members: each converts its argument with the code page its request
// reads, hands it to the request logic and returns the answer as a new BSTR. They return S_OK on
// every path; a null out-pointer is never written through, but the request still runs.
#include "codepage/stringapiset.h"
#include "control/bstr_text.h"
#include "control/c_detection.h"
#include "control/requests.h"
#include "foundation/portable.h"

namespace kvo {

namespace {

template <typename Request>
HRESULT Answer(BSTR* pVal, Request request) {
    try {
        std::optional<std::string> answer = request();
        if (answer && pVal != nullptr) {
            *pVal = BstrText::FromText(*answer, kThreadTextCodePage);
        }
    } catch (...) {
        // The request logic catches its own failures; this keeps any other one inside.
    }
    return S_OK;
}

}  // namespace

HRESULT STDMETHODCALLTYPE CDetection::get_System(BSTR filter, BSTR* pVal) {
    return Answer(pVal, [&] {
        return Requests::System(configId_, BstrText::ToText(filter, kThreadTextCodePage));
    });
}

HRESULT STDMETHODCALLTYPE CDetection::get_Value(BSTR path, BSTR* pVal) {
    return Answer(pVal, [&] {
        return Requests::Value(configId_, BstrText::ToText(path, kSystemTextCodePage));
    });
}

HRESULT STDMETHODCALLTYPE CDetection::get_Test(BSTR filter, BSTR* pVal) {
    return Answer(pVal, [&] {
        return Requests::Test(configId_, BstrText::ToText(filter, kSystemTextCodePage));
    });
}

}  // namespace kvo
