#include "property_read.h"

#include "codepage/stringapiset.h"
#include "com/oleauto.h"
#include "exit_status.h"
#include "hresult_text.h"

namespace kvo::tool {

namespace {

// The command line and the terminal speak the ANSI code page.
std::u16string FromAnsi(const std::string& text) {
    int size =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string wide(static_cast<std::size_t>(size > 0 ? size : 0), u'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                            size);
    }
    return wide;
}

std::string ToAnsi(const OLECHAR* text, UINT length) {
    int size = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0, nullptr,
                                   nullptr);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), bytes.data(), size, nullptr,
                            nullptr);
    }
    return bytes;
}

std::string ResultText(const VARIANT& result) {
    switch (result.vt) {
        case VT_BSTR:
            return result.bstrVal == nullptr ? std::string()
                                             : ToAnsi(result.bstrVal, SysStringLen(result.bstrVal));
        case VT_I4:
            return std::to_string(result.lVal);
        default:
            return {};
    }
}

}  // namespace

PropertyRead ReadProperty(ControlHost& host, const CallLog& log,
                          const std::vector<std::string>& words) {
    const DISPID member = host.Find(words.at(0));
    std::vector<Variant> values;
    for (std::size_t i = 1; i < words.size(); ++i) {
        values.push_back(Variant::Text(FromAnsi(words[i])));
    }
    const std::size_t first = log.Lines().size();
    CallResult call = host.Invoke(member, DISPATCH_PROPERTYGET, values);
    PropertyRead read{call.hr, {}, std::nullopt};
    if (FAILED(call.hr)) {
        read.failure =
            CallFailure{exit_status::kFailed, "reading " + words[0] + " failed " +
                                                  CallFailureText(call.hr, values.size())};
        return read;
    }
    read.text = ResultText(call.result.Get());
    read.failure =
        ExplainCall({words[0], words.size() > 1 ? words[1] : "", read.text}, log.Lines(), first);
    return read;
}

}  // namespace kvo::tool
