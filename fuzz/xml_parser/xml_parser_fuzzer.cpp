// Feeds arbitrary bytes to the XML reader and walks whatever tree comes out the way its callers
// do, with names taken from the input, so searches, bookmarks and reads all see hostile trees.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/xml_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    kvo::XMLParser parser(text);
    const std::string names[] = {"system", "item", "score", "cid", "a", text.substr(0, 8)};
    std::size_t checksum = 0;
    for (int step = 0; step < 64; ++step) {
        const std::string& name = names[(step * 7 + size) % 6];
        bool found = step % 3 == 0 ? parser.FindNextElement(name) : parser.FindElement(name);
        if (found) {
            parser.SetBookmark(name);
        } else {
            parser.GoToBookmark(names[step % 6]);
        }
        checksum += parser.GetText().size() + parser.GetAttribute("id").size();
    }
    return checksum == static_cast<std::size_t>(-1) ? 1 : 0;
}
