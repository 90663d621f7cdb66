// A scoring web service on 127.0.0.1 for the score exchange tests: it answers every post with a
// ScoreSysInfo SOAP response carrying the current result text, entity-escaped as the service
// sends it, and keeps the raw requests (kvo::testing::HttpTestServer).
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/http_test_server.h"
#include "text_escape.h"

namespace kvo::testing {

class ScoringServer {
  public:
    ScoringServer()
        : server_([this](const HttpRequest&) {
              std::lock_guard<std::mutex> lock(mutex_);
              return HttpTestServer::Answer(200, "OK", Envelope(result_),
                                            "application/soap+xml; charset=utf-8");
          }) {}

    std::string Host() const { return server_.Host(); }
    void SetResult(std::string result) {
        std::lock_guard<std::mutex> lock(mutex_);
        result_ = std::move(result);
    }
    std::vector<HttpRequest> Requests() const { return server_.Requests(); }

  private:
    static std::string Envelope(const std::string& result) {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope><soap12:Body>"
               "<ScoreSysInfoResponse><ScoreSysInfoResult>" +
               EscapeXmlText(result) +
               "</ScoreSysInfoResult></ScoreSysInfoResponse></soap12:Body></soap12:Envelope>";
    }

    std::mutex mutex_;
    std::string result_;
    HttpTestServer server_;
};

}  // namespace kvo::testing
