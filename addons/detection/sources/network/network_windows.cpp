#include "sources/network/network.h"

// Winsock before windows.h, and iphlpapi.h after both.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <iphlpapi.h>
#include <netioapi.h>

#include <array>
#include <cstdio>
#include <vector>

#include "records/value_key.h"
#include "sources/source_context_windows.h"

namespace kvo::detection {

namespace {

// Adapters with real hardware behind them: the interface table tells a hardware interface from
// a software one (a virtual switch's, a VPN's), as the Linux plug-in asks for the device behind
// an interface.
bool IsHardware(const IP_ADAPTER_ADDRESSES& adapter) {
    if (adapter.IfType == IF_TYPE_SOFTWARE_LOOPBACK || adapter.IfType == IF_TYPE_TUNNEL ||
        adapter.PhysicalAddressLength == 0) {
        return false;
    }
    MIB_IF_ROW2 row{};
    row.InterfaceLuid = adapter.Luid;
    return GetIfEntry2(&row) != NO_ERROR || row.InterfaceAndOperStatusFlags.HardwareInterface;
}

// As the Linux plug-in hashes it: "aa:bb:cc:dd:ee:ff".
std::string MacText(const IP_ADAPTER_ADDRESSES& adapter) {
    std::string text;
    bool all_zero = true;
    for (ULONG at = 0; at < adapter.PhysicalAddressLength && at < MAX_ADAPTER_ADDRESS_LENGTH;
         ++at) {
        std::array<char, 4> part{};
        std::snprintf(part.data(), part.size(), at == 0 ? "%02x" : ":%02x",
                      adapter.PhysicalAddress[at]);
        text += part.data();
        all_zero = all_zero && adapter.PhysicalAddress[at] == 0;
    }
    return all_zero ? std::string() : text;
}

std::string AddressText(const SOCKET_ADDRESS& address) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    const sockaddr* socket = address.lpSockaddr;
    if (socket->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(socket);
        return inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size()) ? text.data() : "";
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(socket);
    if (IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr)) {
        return {};
    }
    return inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size()) ? text.data() : "";
}

// The adapters' list, or an empty buffer; the list may grow between the two calls.
std::vector<unsigned char> AdapterList() {
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    for (int attempt = 0; attempt < 3; ++attempt) {
        buffer.assign(size, 0);
        ULONG result = GetAdaptersAddresses(
            AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
            nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
        if (result == ERROR_SUCCESS) {
            return buffer;
        }
        if (result != ERROR_BUFFER_OVERFLOW) {
            break;
        }
    }
    return {};
}

}  // namespace

void GatherNetwork(const SourceContext& context, Facts& facts) {
    std::vector<unsigned char> list = AdapterList();
    if (list.empty()) {
        return;
    }
    int index = 0;
    std::string v4;
    std::string v6;
    for (const auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(list.data());
         adapter != nullptr; adapter = adapter->Next) {
        if (!IsHardware(*adapter)) {
            continue;
        }
        if (std::string mac = MacText(*adapter); !mac.empty()) {
            facts.push_back({Key("networkdevice.mac"), index, context.hasher.Hash(mac), {}});
        }
        // A link that is down reports no speed (or the all-ones "unknown").
        if (adapter->TransmitLinkSpeed > 0 && adapter->TransmitLinkSpeed != ~ULONG64{0}) {
            facts.push_back({Key("net.speed"),
                             index,
                             std::to_string(adapter->TransmitLinkSpeed / 1000000),
                             {}});
        }
        if (adapter->OperStatus == IfOperStatusUp) {
            for (const IP_ADAPTER_UNICAST_ADDRESS* address = adapter->FirstUnicastAddress;
                 address != nullptr; address = address->Next) {
                std::string& slot = address->Address.lpSockaddr->sa_family == AF_INET ? v4 : v6;
                if (slot.empty()) {
                    slot = AddressText(address->Address);
                }
            }
        }
        ++index;
    }
    if (std::string address = v4.empty() ? v6 : v4; !address.empty()) {
        facts.push_back({Key("config.ip"), 0, context.hasher.Hash(address), {}});
    }
}

}  // namespace kvo::detection
