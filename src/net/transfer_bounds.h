// How long one request of the control may take from start to end, and how large its answer may
// be, so a host that trickles or floods can hold a page neither for ever nor to its memory's end.
// Each kind of document has its own; kvo::SessionLimits gives them with their settings:
//     kvo::NetworkFile(location).Read(text, kvo::kDocumentBounds);
#pragma once

#include <chrono>
#include <cstdint>

namespace kvo {

struct TransferBounds {
    std::uint32_t max_bytes;
    std::chrono::milliseconds time;
};

// The configuration document, a setup program's signature and the web service's answers: texts
// of a few KiB that a few MiB hold with room to spare.
inline constexpr TransferBounds kDocumentBounds{4u << 20, std::chrono::seconds(60)};
// A setup program: a packed installer with its plug-ins, over a slower line.
inline constexpr TransferBounds kSetupProgramBounds{64u << 20, std::chrono::minutes(10)};

}  // namespace kvo
