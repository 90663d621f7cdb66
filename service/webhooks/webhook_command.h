// kvo-service webhook add URL --events LIST [--test ID] | list | remove ID: the operators'
// webhooks. add prints the signing secret alone on its last line, once: the database keeps it
// sealed under the data folder's webhook key (WebhookSecrets). list shows each webhook with its
// outbox: events pending, failed (given up) and delivered, the last delivery's time and status,
// and the last attempt's error.
#pragma once

#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "webhook_store.h"

namespace kvo::service {

class WebhookCommand {
  public:
    // The events a webhook may subscribe to.
    static constexpr std::string_view kEvents[] = {"change", "shared-id", "test-outcome"};

    // Whether `arg` is one of the command's own flags (--events, --test).
    static bool IsFlag(std::string_view arg);
    // Throws std::invalid_argument naming what is wrong with the command's words.
    static void Check(const std::vector<std::string>& command);
    // `key_file` is the webhook key, made by add when missing.
    static void Run(const std::vector<std::string>& command, WebhookStore& store,
                    const std::filesystem::path& key_file, std::ostream& out);
};

}  // namespace kvo::service
