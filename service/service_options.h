// The command line of kvo-service:
//   kvo-service [--listen HOST:PORT] [--data DIR] [--plugins DIR] [--threads N] [--max-body BYTES]
//   kvo-service key | reports | import tests FILE | import scores FILE   [--data DIR]
// Options may stand before or after the command words.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "http/http_settings.h"

namespace kvo::service {

class ServiceOptions {
  public:
    // Throws std::invalid_argument with a message for the user on bad usage.
    static ServiceOptions Parse(const std::vector<std::string>& args);
    static const char* Usage();

    std::vector<std::string> command;  // empty: serve
    std::string listen_host = "127.0.0.1";
    int listen_port = 8640;
    std::filesystem::path data_dir;    // default: the kvo prefix + "/service"
    std::filesystem::path plugin_dir;  // default: <exe>/../lib, set by the caller
    HttpSettings http;  // threads, request log and limits of the HTTP engine
};

}  // namespace kvo::service
