// Parses XML text with Mini-XML into a tree that frees itself. The text is parsed under a node
// of our own: then every node the parser made hangs below it, also when the text is broken
// halfway, and one delete frees them all (the parser's own clean-up misses some).
#pragma once

#include <mxml.h>

#include <cstring>
#include <memory>

namespace kvo {

struct XmlTreeDeleter {
    void operator()(mxml_node_t* node) const { mxmlDelete(node); }
};

using XmlTree = std::unique_ptr<mxml_node_t, XmlTreeDeleter>;

// The holder node, whose children are the text's top-level nodes (the declaration is one of
// them); null when the text does not parse. Element texts are kept whole in opaque mode.
inline XmlTree ParseXml(const char* text, mxml_load_cb_t type_callback = MXML_OPAQUE_CALLBACK) {
    // Bytes 0xFE and 0xFF are never UTF-8; the parser takes them for a UTF-16 byte-order mark and
    // then reads past the end of the text.
    if (text == nullptr || std::strpbrk(text, "\xFE\xFF") != nullptr) {
        return nullptr;
    }
    // A tag name ends at white space, so no closing tag in the text can close this holder; one
    // that did would leave the parser adding later text nodes to no parent, and losing them.
    XmlTree holder(mxmlNewElement(MXML_NO_PARENT, "parsed text"));
    if (mxmlLoadString(holder.get(), text, type_callback) == nullptr) {
        return nullptr;
    }
    return holder;
}

}  // namespace kvo
