// Feeds arbitrary bytes to the detection text reader and checks what every record must hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sysinfo/detection_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t records = 0;
    std::size_t pieces = kvo::DetectionText::Parse(text, [&](kvo::ValueRecord&& r) {
        ++records;
        for (std::string_view field :
             {std::string_view(r.id), std::string_view(r.group), std::string_view(r.name),
              std::string_view(r.score), std::string_view(r.aux), std::string_view(r.value),
              std::string_view(r.detail)}) {
            if (field.find_first_of("\t\r\n") != std::string_view::npos) {
                std::abort();
            }
        }
    });
    // At least one piece, and never more records than non-empty pieces.
    if (pieces == 0 || records > pieces) {
        std::abort();
    }
    return 0;
}
