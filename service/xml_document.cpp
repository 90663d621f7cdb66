#include "xml_document.h"

#include <libxml/parser.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace kvo::service {

namespace {

const char* Chars(const xmlChar* text) {
    return reinterpret_cast<const char*>(text);
}

void IgnoreErrors(void*, const char*, ...) {}

// One parser per thread, reused: a fresh parser makes and frees a name dictionary each time,
// under a lock that every request thread shares. With XML_PARSE_NODICT the documents keep no
// reference to the parser's dictionary, so reuse is safe.
xmlParserCtxtPtr ThreadParser() {
    struct Parser {
        Parser() : context(xmlNewParserCtxt()) {}
        ~Parser() { xmlFreeParserCtxt(context); }
        Parser(const Parser&) = delete;
        Parser& operator=(const Parser&) = delete;
        xmlParserCtxtPtr context;
    };
    thread_local Parser parser;
    if (!parser.context)
        throw std::runtime_error("Can't create an XML parser");
    return parser.context;
}

}  // namespace

XmlDocument::XmlDocument(std::string_view text, bool recover) {
    if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        throw std::runtime_error("Document too large");
    }
    // Parser messages would go to standard error on every bad request.
    xmlSetGenericErrorFunc(nullptr, IgnoreErrors);
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NODICT;
    if (recover)
        options |= XML_PARSE_RECOVER;
    doc_ = xmlCtxtReadMemory(ThreadParser(), text.data(), static_cast<int>(text.size()), nullptr,
                             nullptr, options);
    if (doc_ == nullptr || xmlDocGetRootElement(doc_) == nullptr) {
        xmlFreeDoc(doc_);
        throw std::runtime_error("Malformed XML document");
    }
    if (doc_->intSubset != nullptr) {
        xmlFreeDoc(doc_);
        throw std::runtime_error("Document type declarations are not accepted");
    }
}

XmlDocument::~XmlDocument() {
    xmlFreeDoc(doc_);
}

xmlNode* XmlDocument::Root() const {
    return xmlDocGetRootElement(doc_);
}

std::string_view XmlDocument::LocalName(const xmlNode* node) {
    return Chars(node->name);
}

std::string_view XmlDocument::NamespaceUri(const xmlNode* node) {
    return node->ns && node->ns->href ? Chars(node->ns->href) : "";
}

xmlNode* XmlDocument::FirstElement(const xmlNode* parent) {
    for (xmlNode* child = parent->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            return child;
    }
    return nullptr;
}

xmlNode* XmlDocument::Child(const xmlNode* parent, std::string_view local_name) {
    for (xmlNode* child = parent->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && LocalName(child) == local_name)
            return child;
    }
    return nullptr;
}

std::vector<xmlNode*> XmlDocument::Children(const xmlNode* parent, std::string_view local_name) {
    std::vector<xmlNode*> found;
    for (xmlNode* child = parent->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && LocalName(child) == local_name) {
            found.push_back(child);
        }
    }
    return found;
}

std::string XmlDocument::Text(const xmlNode* node) {
    std::unique_ptr<xmlChar, decltype(xmlFree)> content(xmlNodeGetContent(node), xmlFree);
    return content ? std::string(Chars(content.get())) : std::string();
}

std::string XmlDocument::ChildText(const xmlNode* parent, std::string_view local_name) {
    const xmlNode* child = Child(parent, local_name);
    return child ? Text(child) : std::string();
}

std::string XmlDocument::Attribute(const xmlNode* node, const char* name) {
    std::unique_ptr<xmlChar, decltype(xmlFree)> value(
        xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)), xmlFree);
    return value ? std::string(Chars(value.get())) : std::string();
}

}  // namespace kvo::service
