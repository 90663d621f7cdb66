// Feeds arbitrary bytes to the XML reader and walks whatever tree comes out the way its callers
// do, with names taken from the input, so searches, bookmarks and reads all see hostile trees.
// The configuration store reads the same bytes in the library's other mode (words, not text).
#include <cstddef>
#include <cstdint>
#include <string>

#include "session/configuration.h"
#include "xml_parser.h"

namespace {

// Keeps the reads from being optimised away.
volatile std::size_t read_bytes = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    kvo::XMLParser parser(text);
    const std::string names[] = {"system", "item", "score", "cid", "a", text.substr(0, 8)};
    for (std::size_t step = 0; step < 64; ++step) {
        const std::string& name = names[(step * 7 + size) % 6];
        bool found = step % 3 == 0 ? parser.FindNextElement(name) : parser.FindElement(name);
        if (found) {
            parser.SetBookmark(name);
        } else {
            parser.GoToBookmark(names[step % 6]);
        }
        read_bytes = read_bytes + parser.GetText().size() + parser.GetAttribute("id").size();
    }
    kvo::Configuration::ResetForTesting();
    kvo::Configuration::Instance().ReadXML(text);
    read_bytes = read_bytes + kvo::Configuration::Instance().WriteXML().size();
    return 0;
}
