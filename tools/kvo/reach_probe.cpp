#include "reach_probe.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/ascii.h"

namespace kvo::tool {

namespace {

constexpr auto kProbeTime = std::chrono::seconds(5);

std::string Said(const boost::system::error_code& error) {
    if (error == boost::asio::error::host_not_found ||
        error == boost::asio::error::host_not_found_try_again) {
        return "no such host";
    }
    return platform::ascii::Lowered(error.message());
}

}  // namespace

std::string ReachFailure(const std::string& host) {
    std::string name = host;
    std::string port = "80";
    if (const std::size_t colon = host.rfind(':'); colon != std::string::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
    }
    boost::asio::io_context context;
    boost::asio::ip::tcp::resolver resolver(context);
    boost::asio::ip::tcp::socket socket(context);
    std::optional<boost::system::error_code> outcome;
    resolver.async_resolve(name, port, [&](const boost::system::error_code& error, auto endpoints) {
        if (error) {
            outcome = error;
            return;
        }
        boost::asio::async_connect(
            socket, endpoints,
            [&](const boost::system::error_code& connected, const auto&) { outcome = connected; });
    });
    context.run_for(kProbeTime);
    if (!outcome) {
        return "no connection within " + std::to_string(kProbeTime.count()) + " s";
    }
    return *outcome ? Said(*outcome) : std::string();
}

}  // namespace kvo::tool
