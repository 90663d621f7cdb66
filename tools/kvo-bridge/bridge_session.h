// One connection of the extension: the controls of one page, each created from the ProgID on the
// page's "create" request and driven through IDispatch like a browser would drive it. Every
// request names the page's origin, which must be on the allow-list before anything runs.
//   request: {"id":N,"origin":"https://site","object":K,"op":"create","params":{"ConfigID":"x"}}
//            {"id":N,"origin":"https://site","object":K,"op":"get"|"put"|"call","member":M,
//             "args":[TEXT|NUMBER|BOOLEAN|null...]}
//            {"id":N,"origin":"https://site","object":K,"op":"release"}
//   answer:  {"id":N,"hr":HRESULT,"result":TEXT|NUMBER|null}  or  {"id":N,"error":TEXT}
// N and K are whole numbers chosen by the page; a put's last argument is the new value.
// The extension itself asks whether a site may use the control before it passes a page's first
// request on, and records the person's choice on a connection of its own, which no page uses:
//   request: {"id":N,"origin":"https://site","op":"site"}
//   answer:  {"id":N,"allowed":BOOLEAN,"prompt":BOOLEAN}   (prompt: whether it may ask)
//   request: {"id":N,"origin":"https://site","op":"allow-site"|"revoke-site"|"allow-once"}
//   answer:  {"id":N,"allowed":BOOLEAN}
// allow-once allows the site for this connection only; it opens a page's connection.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "allowed_sites.h"
#include "control_host.h"

namespace kvo::bridge {

class BridgeSession {
  public:
    explicit BridgeSession(AllowedSites sites) : sites_(std::move(sites)) {}

    // Answers one request; never throws for anything the request holds.
    nlohmann::json Handle(const std::string& request);

  private:
    nlohmann::json Perform(const nlohmann::json& request);
    nlohmann::json ChangeSite(const std::string& op, const std::string& origin);
    nlohmann::json Create(std::int64_t object, const nlohmann::json& request);
    nlohmann::json Call(kvo::tool::ControlHost& control, const nlohmann::json& request);

    AllowedSites sites_;
    bool served_page_ = false;
    std::map<std::int64_t, std::unique_ptr<kvo::tool::ControlHost>> controls_;
};

}  // namespace kvo::bridge
