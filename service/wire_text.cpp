/*
 * Escapes in one pass over the input, so the ampersands it writes are not escaped again: a<b
 * becomes a&#60;b.
 */
#include "wire_text.h"

namespace kvo::service {

std::string EscapeDocumentText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&#60;";
                break;
            case '>':
                out += "&#62;";
                break;
            case '"':
                out += "&#34;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                // Bytes of 0x80 and above pass here too, so UTF-8 characters stay whole.
                out += c;
        }
    }
    return out;
}

}  // namespace kvo::service
