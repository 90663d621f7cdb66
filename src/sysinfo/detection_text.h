// Splits the detection plug-in's text into records. Every CR and every LF ends a piece, empty
// pieces are skipped, and a piece of exactly eight TAB-separated fields is one record:
//     std::size_t pieces = DetectionText::Parse(text, [&](ValueRecord&& r) { ... });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "sysinfo/value_record.h"

namespace kvo {

class DetectionText {
  public:
    using RecordSink = std::function<void(ValueRecord&&)>;

    // Hands every record to `sink` in text order; returns the number of pieces, empty ones
    // included (N lines ended by CR LF give 2N + 1).
    static std::size_t Parse(std::string_view text, const RecordSink& sink);

    // The C library's atol over a field that need not be NUL-terminated: leading white space,
    // an optional sign, then decimal digits up to the first other byte; no digits give 0.
    // Values beyond the 32-bit range saturate at its ends, as the C library's strtol does.
    static std::int32_t ToIndex(std::string_view field);
};

}  // namespace kvo
