// Applies arbitrary score responses to a small snapshot of rated records. The snapshot is read
// once, with the scoring service on a port that refuses connections, and then only rescored.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "session/configuration.h"
#include "sysinfo/score_exchange.h"
#include "sysinfo/system_info.h"

namespace {

kvo::SystemInfo& Snapshot() {
    static kvo::SystemInfo& snapshot = []() -> kvo::SystemInfo& {
        kvo::Configuration::Instance().Set("ws_host", "127.0.0.1:9");
        kvo::SystemInfo& s = kvo::SystemInfo::Instance();
        s.Read(
            "71105\tvideo\tchipset\t0\t\t\tc0\tGF100\n"
            "71064\tvideo\tname\t0\t\t\tn0\t\n"
            "71105\tvideo\tchipset\t1\t\t\tc1\tIGP\n"
            "71064\tvideo\tname\t1\t\t\tn1\t\n"
            "71061\tcpu\tname\t0\t\t\tcpu\tRyzen\n"
            "71060\tos\tname\t0\t\t\tDebian\t\n");
        return s;
    }();
    return snapshot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kvo::SystemInfo& snapshot = Snapshot();
    kvo::ScoreExchange::ApplyResponse(snapshot,
                                      std::string_view(reinterpret_cast<const char*>(data), size));
    // Whatever the scores became, the documents must still render.
    snapshot.WriteXML();
    snapshot.WriteJSON();
    return 0;
}
