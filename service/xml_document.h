// A parsed XML document (libxml2) with the few reads the service needs: children by local name,
// attributes and the text of an element. Outside input is parsed with the network and external
// entities switched off, a document that carries a DTD is refused, and so is one whose shape
// would make parsing cost more than its size (XmlShapeLimit). Bytes XML forbids survive a parse
// in the texts read (XmlByteEscape).
#pragma once

#include <libxml/tree.h>

#include <string>
#include <string_view>
#include <vector>

namespace kvo::service {

class XmlDocument {
  public:
    // Throws std::runtime_error when the text is not well-formed XML or too costly a shape. With
    // `recover` set the parser repairs what it can (a bare "&" in a value) instead.
    explicit XmlDocument(std::string_view text, bool recover = false);
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    xmlNode* Root() const;

    static std::string_view LocalName(const xmlNode* node);
    static std::string_view NamespaceUri(const xmlNode* node);  // empty when none
    static xmlNode* FirstElement(const xmlNode* parent);        // null when none
    static xmlNode* Child(const xmlNode* parent, std::string_view local_name);
    static std::vector<xmlNode*> Children(const xmlNode* parent, std::string_view local_name);
    // All character data below the node, CDATA sections included, entities decoded.
    static std::string Text(const xmlNode* node);
    static std::string ChildText(const xmlNode* parent, std::string_view local_name);
    static std::string Attribute(const xmlNode* node, const char* name);

  private:
    xmlDoc* doc_ = nullptr;
};

}  // namespace kvo::service
