// A read-only cursor over an XML text that a web service or a plug-in returned. The text is parsed
// once; callers move the cursor from element to element by name, keep named bookmarks to come
// back to, and read attributes and element text where the cursor stands. It never raises.
#pragma once

#include <mxml.h>

#include <map>
#include <string>
#include <string_view>

namespace kvo {

class XMLParser {
  public:
    // Parses the text up to its first NUL byte. A text that does not parse, or that IsLoadable
    // turns down, gives the empty document: every search fails and every read is empty.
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

    // False for texts the XML library must not be given. It takes the bytes 0xFE and 0xFF (never
    // part of UTF-8) for a UTF-16 byte-order mark, switches encoding and reads past the end of
    // the text. Everyone who hands outside text to the library checks this first.
    static bool IsLoadable(std::string_view text);

    // Keeps the library's parse errors off standard error; the callers report failures.
    static void SilenceLibraryErrors();

  private:
    mxml_node_t* root_ = nullptr;
    mxml_node_t* cursor_ = nullptr;
    std::map<std::string, mxml_node_t*> bookmarks_;
};

}  // namespace kvo
