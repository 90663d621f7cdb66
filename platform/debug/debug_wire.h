// The datagrams OutputDebugStringA sends to the listener socket: a header with the sender's
// process id and a flag, then up to kMaxPieceBytes of text without a NUL. A longer string goes
// out as several pieces, all but the last flagged kMorePieces; the listener joins them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::debug {

struct WireHeader {
    std::uint32_t pid;
    std::uint32_t flags;
};

inline constexpr std::uint32_t kMorePieces = 1;
inline constexpr std::size_t kMaxPieceBytes = 32 * 1024;

}  // namespace platform::debug
