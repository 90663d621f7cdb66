/*
 * Runs each client as a thread that posts one report after another and notes an id only once its
 * 200 has arrived. The test's thread and the clients share the set of ids under mutex_, while
 * stop_ is looked at between reports, so Stop waits for posts under way.
 */
#include "report_stream.h"

#include <httplib.h>

#include <chrono>

#include "soap_client.h"

namespace kvo::service::testing {

// The id is pasted in as it stands, so it must hold nothing that XML or the CDATA section would
// read as markup.
std::string SessionReport(const std::string& id) {
    return ControlEnvelope(
        "<LoadXmlDoc xmlns=\"http://Kelvora/\"><type>s</type><data><![CDATA[<?xml version=\"1.0\" "
        "encoding=\"utf-8\"?><session><session_id>" +
        id +
        "</session_id><computer_id>c</computer_id><application>tolm_ob</application>"
        "</session>]]></data></LoadXmlDoc>");
}

ReportStream::ReportStream(int port, int clients, int per_client) {
    clients_.reserve(static_cast<size_t>(clients));
    for (int c = 0; c < clients; ++c) {
        clients_.emplace_back([this, port, c, per_client] {
            httplib::Client client("127.0.0.1", port);
            for (int r = 0; !stop_ && r < per_client; ++r) {
                const std::string id = std::to_string(c) + "-" + std::to_string(r);
                const auto reply = client.Post("/kelvora.ws/KVOWebService.asmx", SessionReport(id),
                                               "application/soap+xml; charset=utf-8");
                if (!reply) {
                    return;  // the service is gone
                }
                // A report answered with another status is left out, and the client goes on with
                // its next id.
                if (reply->status == 200) {
                    {
                        const std::lock_guard lock(mutex_);
                        acknowledged_.insert(id);
                    }
                    acknowledged_more_.notify_all();
                }
            }
        });
    }
}

// The threads use this object's members and must have ended before those go; destroying a joinable
// thread would also terminate the program.
ReportStream::~ReportStream() {
    Stop();
}

void ReportStream::WaitForAcknowledged(size_t count, int seconds) {
    std::unique_lock lock(mutex_);
    // A time-out is not reported, so a caller that needs the count has to look at Acknowledged().
    acknowledged_more_.wait_for(lock, std::chrono::seconds(seconds),
                                [&] { return acknowledged_.size() >= count; });
}

void ReportStream::Stop() {
    stop_ = true;
    for (auto& client : clients_) {
        // Lets Stop run twice, as when the destructor follows an explicit call.
        if (client.joinable()) {
            client.join();
        }
    }
}

std::set<std::string> ReportStream::Acknowledged() const {
    const std::lock_guard lock(mutex_);
    return acknowledged_;
}

}  // namespace kvo::service::testing
