// A read-only cursor over an XML text that a web service or a plug-in returned. The text is parsed
// once; callers move the cursor from element to element by name, keep named bookmarks to come
// back to, and read attributes and element text where the cursor stands. It never raises.
#pragma once

#include <mxml.h>

#include <map>
#include <string>

namespace kvo {

class XMLParser {
  public:
    // Parses the text up to its first NUL byte. A text that Load turns down gives the empty
    // document: every search fails and every read is empty.
    explicit XMLParser(const std::string& text);
    virtual ~XMLParser();
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    // First child element of the cursor with exactly this name; moves the cursor there.
    bool FindElement(const std::string& name);
    // First following sibling element of the cursor with exactly this name; moves the cursor.
    bool FindNextElement(const std::string& name);
    void SetBookmark(const std::string& name);
    // A name never set leaves the cursor where it is.
    void GoToBookmark(const std::string& name);

    // Both return a buffer shared by all parsers and overwritten by the next call of the same
    // operation: copy the result before calling again.
    // The text of the cursor's first child, exactly as written; empty when that child is no text.
    const std::string& GetText() const;
    const std::string& GetAttribute(const std::string& name) const;

    // Parses a text with the XML library into the tree mxmlLoadString builds with no parent
    // node, but safe for outside input; the caller owns the tree (mxmlDelete). Null when the
    // text does not parse or must not reach the library: the library takes the bytes 0xFE and
    // 0xFF (never part of UTF-8) for a UTF-16 byte-order mark and then reads past the end of the
    // text, and without a parent node it loses memory on some errors. A text that does not start
    // with '<' (after an optional UTF-8 byte-order mark), or leaves an element open, does not
    // parse. Parse errors stay off standard error.
    static mxml_node_t* Load(const std::string& text, mxml_load_cb_t type_callback);

  private:
    mxml_node_t* root_ = nullptr;
    mxml_node_t* cursor_ = nullptr;
    std::map<std::string, mxml_node_t*> bookmarks_;
};

}  // namespace kvo
