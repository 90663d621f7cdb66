// kvo get: one property read of the control, as a page's script makes it; the text is printed
// as it is, followed by a line feed.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "call_cause.h"
#include "call_log.h"
#include "codepage/stringapiset.h"
#include "com/oleauto.h"
#include "command.h"
#include "control_host.h"
#include "exit_status.h"
#include "host_channel.h"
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

int Run(const Arguments& args, const Options& options) {
    if (args.empty()) {
        throw UsageError("names no member");
    }
    HostChannel channel;  // the text alone reaches standard output
    CallLog log;
    ControlHost host(options.params);
    if (!host.UnreadParams().empty()) {
        throw UsageError(host.UnreadParams());
    }
    DISPID member = host.Find(args[0]);
    std::vector<Variant> values;
    for (std::size_t i = 1; i < args.size(); ++i) {
        values.push_back(Variant::Text(FromAnsi(args[i])));
    }
    const std::size_t first = log.Lines().size();
    CallResult call = host.Invoke(member, DISPATCH_PROPERTYGET, values);
    if (FAILED(call.hr)) {
        std::cerr << "kvo get: reading " << args[0] << " failed "
                  << CallFailureText(call.hr, values.size()) << "\n";
        return exit_status::kFailed;
    }
    const std::string text = ResultText(call.result.Get());
    channel.Output() << text << "\n";
    if (std::optional<CallFailure> failure =
            ExplainCall({args[0], args.size() > 1 ? args[1] : "", text}, log.Lines(), first)) {
        std::cerr << "kvo get: " << failure->cause << "\n";
        return failure->status;
    }
    return exit_status::kDone;
}

const CommandRegistration kRegistration({
    "get",
    "get MEMBER [ARG]...",
    "read one property of the control and print its text",
    Run,
});

}  // namespace

}  // namespace kvo::tool
