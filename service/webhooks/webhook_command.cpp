#include "webhook_command.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <stdexcept>

#include "webhook_client.h"
#include "webhook_listing.h"
#include "webhook_secrets.h"

namespace kvo::service {

namespace {

struct AddRequest {
    std::string url;
    std::string events;
    std::string test_id;
};

// Each named event once, in the order given.
std::string CheckedEvents(const std::string& list) {
    std::vector<std::string> seen;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string name = list.substr(start, comma - start);
        if (std::find(std::begin(WebhookCommand::kEvents), std::end(WebhookCommand::kEvents),
                      name) == std::end(WebhookCommand::kEvents)) {
            throw std::invalid_argument(
                "webhook add --events takes change, shared-id and "
                "test-outcome, comma-separated, not \"" +
                name + "\"");
        }
        if (std::find(seen.begin(), seen.end(), name) == seen.end()) {
            seen.push_back(name);
        }
        start = comma + 1;
    }
    std::string events;
    for (const std::string& name : seen) {
        events += (events.empty() ? "" : ",") + name;
    }
    return events;
}

AddRequest ParseAdd(const std::vector<std::string>& c) {
    AddRequest request;
    std::optional<std::string> events;
    for (std::size_t i = 2; i < c.size(); ++i) {
        if (c[i] == "--events" || c[i] == "--test") {
            if (i + 1 >= c.size()) {
                throw std::invalid_argument("webhook add " + c[i] + " needs a value");
            }
            if (c[i] == "--events") {
                events = c[i + 1];
            } else {
                request.test_id = c[i + 1];
            }
            ++i;
        } else if (request.url.empty()) {
            request.url = c[i];
        } else {
            throw std::invalid_argument("webhook add takes one URL, not \"" + c[i] + "\" too");
        }
    }
    if (request.url.empty() || !events) {
        throw std::invalid_argument(
            "webhook add takes a URL and --events change,shared-id,test-outcome [--test ID]");
    }
    WebhookTarget::Of(request.url);
    request.events = CheckedEvents(*events);
    if (!request.test_id.empty() && request.events.find("test-outcome") == std::string::npos) {
        throw std::invalid_argument("webhook add --test names the test of test-outcome events");
    }
    return request;
}

std::int64_t WebhookId(const std::string& text) {
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size() || id <= 0) {
        throw std::invalid_argument(
            "webhook remove takes a webhook's id (webhook list shows "
            "them), not \"" +
            text + "\"");
    }
    return id;
}

}  // namespace

bool WebhookCommand::IsFlag(std::string_view arg) {
    return arg == "--events" || arg == "--test";
}

void WebhookCommand::Check(const std::vector<std::string>& c) {
    const std::string verb = c.size() > 1 ? c[1] : "";
    if (verb == "add") {
        ParseAdd(c);
    } else if (verb == "list" && c.size() == 2) {
        return;
    } else if (verb == "remove" && c.size() == 3) {
        WebhookId(c[2]);
    } else {
        throw std::invalid_argument(
            "webhook takes add URL --events LIST [--test ID], list, or remove ID");
    }
}

void WebhookCommand::Run(const std::vector<std::string>& c, WebhookStore& store,
                         const std::filesystem::path& key_file, std::ostream& out) {
    if (c[1] == "add") {
        const AddRequest request = ParseAdd(c);
        const WebhookSecrets secrets = WebhookSecrets::LoadOrCreate(key_file);
        const std::string secret = WebhookSecrets::NewSecret();
        const std::int64_t id = store.AddWebhook(
            {0, request.url, request.events, request.test_id, secrets.Seal(secret), ""});
        out << "webhook " << id << " posts " << request.events
            << (request.test_id.empty() ? "" : " of test " + request.test_id) << " to "
            << request.url << "; its signing secret, shown once:\n"
            << secret << '\n';
        return;
    }
    if (c[1] == "remove") {
        if (!store.RemoveWebhook(WebhookId(c[2]))) {
            throw std::runtime_error("no webhook " + c[2]);
        }
        out << "removed webhook " << c[2] << '\n';
        return;
    }
    out << "id\turl\tevents\ttest\tpending\tfailed\tdelivered\tlast delivery\tstatus\tlast "
           "error\n";
    for (const WebhookListing::Entry& w : WebhookListing::Read(store)) {
        out << w.id << '\t' << w.url << '\t' << w.events << '\t' << w.test_id << '\t' << w.pending
            << '\t' << w.failed << '\t' << w.delivered << '\t' << w.last_delivery << '\t'
            << w.last_delivery_status << '\t' << w.last_error << '\n';
    }
}

}  // namespace kvo::service
