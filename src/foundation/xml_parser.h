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
    // Deeper documents are not parsed (they yield the empty document): the XML library recurses
    // per level when it frees a tree, so unbounded nesting could exhaust the stack.
    static constexpr int kMaxDepth = 1000;

    // Parses the text up to its first NUL byte. A text that does not parse, or nests deeper than
    // kMaxDepth, gives the empty document: every search fails and every read is empty.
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

    // True when no element of the text nests deeper than kMaxDepth levels. Cheap: one pass.
    static bool WithinDepthLimit(std::string_view text);

  private:
    mxml_node_t* root_ = nullptr;
    mxml_node_t* cursor_ = nullptr;
    std::map<std::string, mxml_node_t*> bookmarks_;
};

}  // namespace kvo
