#include "sources/network/network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <array>

#include "reading/text_tools.h"
#include "sources/source_context_linux.h"
#include "watches/address_watch.h"

namespace kvo::detection {

namespace {

// The first address of an interface that is up and not a loopback, IPv4 before IPv6.
std::string FirstAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return {};
    }
    std::string v4;
    std::string v6;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_LOOPBACK) != 0 ||
            (entry->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        std::array<char, INET6_ADDRSTRLEN> text{};
        int family = entry->ifa_addr->sa_family;
        if (family == AF_INET && v4.empty()) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            inet_ntop(AF_INET, &address->sin_addr, text.data(), text.size());
            v4 = text.data();
        } else if (family == AF_INET6 && v6.empty()) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            if (!IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr)) {
                inet_ntop(AF_INET6, &address->sin6_addr, text.data(), text.size());
                v6 = text.data();
            }
        }
    }
    freeifaddrs(list);
    return v4.empty() ? v6 : v4;
}

}  // namespace

void GatherNetwork(const SourceContext& context, Facts& facts) {
    const FileReader& files = context.files;
    int index = 0;
    for (const FolderEntry& entry : files.Entries("/sys/class/net")) {
        std::string folder = "/sys/class/net/" + entry.name;
        // Bridges, tunnels and the loopback have no device behind them.
        if (!files.FixedExists("/sys/class/net", entry, "device")) {
            continue;
        }
        std::string address = Lower(files.ReadLine(folder + "/address"));
        if (!address.empty() && address != "00:00:00:00:00:00") {
            facts.push_back({Key("networkdevice.mac"), index, context.hasher.Hash(address), {}});
        }
        // A link that is down reads -1 or refuses the read.
        std::string speed = files.ReadLine(folder + "/speed");
        if (auto mbits = ParseNumber(speed); mbits && *mbits > 0) {
            facts.push_back({Key("net.speed"), index, std::to_string(*mbits), {}});
        }
        ++index;
    }
    // Addresses are not files; a fake tree has none.
    if (files.IsLive()) {
        if (std::string address =
                files.Remembers() ? AddressWatch::Instance().Address(FirstAddress) : FirstAddress();
            !address.empty()) {
            facts.push_back({Key("config.ip"), 0, context.hasher.Hash(address), {}});
        }
    }
}

}  // namespace kvo::detection
