#include "bridge_session.h"

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "com/oleauto.h"
#include "script_value.h"

namespace kvo::bridge {

namespace {

// A page embeds the control once or a few times; more is a page trying to exhaust the host.
constexpr std::size_t kMaxControls = 64;

class RequestError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Returns a reference into the request, which must outlive its use.
const nlohmann::json& Field(const nlohmann::json& request, const char* name) {
    auto found = request.find(name);
    if (found == request.end()) {
        throw RequestError(std::string("the request has no \"") + name + "\"");
    }
    return *found;
}

std::string TextField(const nlohmann::json& request, const char* name) {
    const nlohmann::json& value = Field(request, name);
    if (!value.is_string()) {
        throw RequestError(std::string("\"") + name + "\" must be text");
    }
    return value.get<std::string>();
}

// Only member operations reach this point; "create" and "release" are handled earlier, in Perform.
WORD FlagsOf(const std::string& op) {
    if (op == "get") {
        return DISPATCH_PROPERTYGET;
    }
    if (op == "put") {
        return DISPATCH_PROPERTYPUT;
    }
    if (op == "call") {
        return DISPATCH_METHOD;
    }
    throw RequestError("unknown op \"" + op + "\"");
}

}  // namespace

nlohmann::json BridgeSession::Handle(const std::string& text) {
    // With exceptions turned off, malformed text yields a discarded value that is not an object,
    // so it is refused below with a null id.
    nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
    // Only a whole-number id is echoed: chunked answers and the extension key on it.
    const bool numbered =
        request.is_object() && request.contains("id") && request["id"].is_number_integer();
    nlohmann::json id = numbered ? request["id"] : nlohmann::json(nullptr);
    try {
        if (!request.is_object()) {
            throw RequestError("a request is a JSON object");
        }
        if (!numbered) {
            throw RequestError("\"id\" must be a whole number");
        }
        nlohmann::json answer = Perform(request);
        answer["id"] = id;
        return answer;
    } catch (const std::exception& error) {
        // Covers refused requests as well as errors thrown by the control's host and the argument
        // conversion. Request 7 with an unknown op is answered with id 7 and the message, so the
        // caller can match it.
        return {{"id", id}, {"error", error.what()}};
    }
}

nlohmann::json BridgeSession::Perform(const nlohmann::json& request) {
    std::string origin = TextField(request, "origin");
    const std::string op = TextField(request, "op");
    if (op == "site") {
        return {{"allowed", sites_.Allows(origin)},
                {"prompt", AllowedSites::PromptsFromRegistry()}};
    }
    if (op == "allow-site" || op == "revoke-site" || op == "allow-once") {
        return ChangeSite(op, origin);
    }
    served_page_ = true;
    if (!sites_.Allows(origin)) {
        throw RequestError("the site " + origin + " may not use the control");
    }
    const nlohmann::json& objectField = Field(request, "object");
    if (!objectField.is_number_integer()) {
        throw RequestError("\"object\" must be a whole number");
    }
    std::int64_t object = objectField.get<std::int64_t>();
    if (op == "create") {
        return Create(object, request);
    }
    auto control = controls_.find(object);
    if (control == controls_.end()) {
        throw RequestError("no control " + std::to_string(object) + " on this page");
    }
    if (op == "release") {
        controls_.erase(control);
        return {{"hr", S_OK}, {"result", nullptr}};
    }
    return Call(*control->second, request);
}

nlohmann::json BridgeSession::ChangeSite(const std::string& op, const std::string& origin) {
    // The extension changes the list before a page's first request reaches the session: on a
    // connection of its own, or for Allow once on the page's before its requests.
    if (served_page_) {
        throw RequestError("a page's connection may not change the allowed sites");
    }
    if (!AllowedSites::IsWebOrigin(origin)) {
        throw RequestError("\"" + origin + "\" is not a web site's origin");
    }
    if (op != "revoke-site" && !AllowedSites::PromptsFromRegistry()) {
        throw RequestError("the administrator has turned the sites prompt off");
    }
    if (op == "allow-site") {
        sites_.Add(origin);
    } else if (op == "allow-once") {
        sites_.AddForNow(origin);
    } else {
        sites_.Remove(origin);
    }
    return {{"allowed", sites_.Allows(origin)}};
}

nlohmann::json BridgeSession::Create(std::int64_t object, const nlohmann::json& request) {
    // Refused rather than replaced, since replacing would drop a control the page still uses.
    if (controls_.contains(object)) {
        throw RequestError("control " + std::to_string(object) + " exists already");
    }
    if (controls_.size() >= kMaxControls) {
        throw RequestError("a page may embed at most " + std::to_string(kMaxControls) +
                           " controls");
    }
    std::vector<std::pair<std::string, std::string>> params;
    if (auto found = request.find("params"); found != request.end()) {
        if (!found->is_object()) {
            throw RequestError("\"params\" must be an object of texts");
        }
        for (const auto& [name, value] : found->items()) {
            if (!value.is_string()) {
                throw RequestError("parameter \"" + name + "\" must be text");
            }
            params.emplace_back(name, value.get<std::string>());
        }
    }
    // The host is built before the entry is added, so if its constructor throws, the table is
    // unchanged and the number stays free.
    controls_.emplace(object, std::make_unique<kvo::tool::ControlHost>(params));
    return {{"hr", S_OK}, {"result", nullptr}};
}

nlohmann::json BridgeSession::Call(kvo::tool::ControlHost& control, const nlohmann::json& request) {
    WORD flags = FlagsOf(TextField(request, "op"));
    std::vector<kvo::tool::Variant> args;
    if (auto found = request.find("args"); found != request.end()) {
        if (!found->is_array()) {
            throw RequestError("\"args\" must be a list");
        }
        for (const nlohmann::json& value : *found) {
            // Order is kept as the page wrote it; Invoke does the reversing that COM needs.
            args.push_back(kvo::tool::ScriptArgument(value));
        }
    }
    // Invoke declares one named argument for a put, so there must be at least one value for it to
    // label.
    if (flags == DISPATCH_PROPERTYPUT && args.empty()) {
        throw RequestError("a put needs the new value as its last argument");
    }
    DISPID member = control.Find(TextField(request, "member"));
    kvo::tool::CallResult result = control.Invoke(member, flags, args);
    // The control's HRESULT is passed on even when it is a failure; the result is then whatever
    // the control left in the VARIANT, or null if it stayed empty.
    return {{"hr", result.hr}, {"result", kvo::tool::ScriptResult(result.result.Get())}};
}

}  // namespace kvo::bridge
