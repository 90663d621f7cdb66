#include "xml_document.h"

#include <libxml/dict.h>
#include <libxml/parser.h>

#include <cctype>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

#include "xml_byte_escape.h"
#include "xml_shape_limit.h"

namespace kvo::service {

namespace {

const char* Chars(const xmlChar* text) {
    return reinterpret_cast<const char*>(text);
}

void IgnoreErrors(void*, const char*, ...) {}

// The first error names the fault ("line 3: Couldn't find end of Start Tag item"); the ones
// after it follow from it.
void KeepFirstError(void* data, xmlErrorPtr error) {
    auto* first = static_cast<std::string*>(static_cast<xmlParserCtxtPtr>(data)->_private);
    if (!first->empty() || error == nullptr || error->message == nullptr) {
        return;
    }
    std::string message = error->message;
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) {
        message.pop_back();
    }
    *first = "line " + std::to_string(error->line) + ": " + message;
}

// One parser per thread, reused: a fresh parser makes and frees a name dictionary each time,
// under a lock that every request thread shares. Its documents share its dictionary of names and
// short texts (each holds a reference, so a document outlives a parser replaced), which saves a
// copy and a free of every element's name; since outside input fills the dictionary, the parser
// is replaced once its texts take kMostNameBytes.
constexpr std::size_t kMostNameBytes = 256 * 1024;

xmlParserCtxtPtr ThreadParser() {
    struct Parser {
        Parser() { Renew(); }
        ~Parser() { xmlFreeParserCtxt(context); }
        Parser(const Parser&) = delete;
        Parser& operator=(const Parser&) = delete;
        void Renew() {
            xmlFreeParserCtxt(context);
            context = xmlNewParserCtxt();
            if (context != nullptr) {
                context->_private = &first_error;
                context->sax->serror = KeepFirstError;
            }
        }
        xmlParserCtxtPtr context = nullptr;
        std::string first_error;  // of the document being parsed
    };
    thread_local Parser parser;
    if (parser.context != nullptr && xmlDictGetUsage(parser.context->dict) > kMostNameBytes) {
        parser.Renew();
    }
    if (!parser.context) {
        throw std::runtime_error("Can't create an XML parser");
    }
    return parser.context;
}

// Bytes are escaped only in a UTF-8 document (no declaration, or one naming UTF-8); in another
// encoding the parser converts and the bytes mean something else.
bool DeclaresUtf8(std::string_view text) {
    if (!text.starts_with("<?xml")) {
        return !text.starts_with("\xFE\xFF") && !text.starts_with("\xFF\xFE");
    }
    const std::string_view declaration = text.substr(0, text.find("?>"));
    const size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) {
        return true;
    }
    const size_t quote = declaration.find_first_of("\"'", at);
    if (quote == std::string_view::npos) {
        return false;
    }
    std::string name(declaration.substr(quote + 1, 5));
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name == "utf-8" || name.starts_with("utf8");
}

}  // namespace

XmlDocument::XmlDocument(std::string_view text, bool recover) {
    // Parser messages would go to standard error on every bad request.
    xmlSetGenericErrorFunc(nullptr, IgnoreErrors);
    // The tree is only read, so small texts may be stored in their nodes (COMPACT).
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;
    if (recover) {
        options |= XML_PARSE_RECOVER;
    }
    XmlShapeLimit::Check(text);
    const std::optional<std::string> escaped =
        DeclaresUtf8(text) ? XmlByteEscape::Escape(text) : std::nullopt;
    const std::string_view input = escaped ? std::string_view(*escaped) : text;
    if (input.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        throw std::runtime_error("Document too large");
    }
    xmlParserCtxtPtr parser = ThreadParser();
    auto& first_error = *static_cast<std::string*>(parser->_private);
    first_error.clear();
    doc_ = xmlCtxtReadMemory(parser, input.data(), static_cast<int>(input.size()), nullptr, nullptr,
                             options);
    if (doc_ == nullptr || xmlDocGetRootElement(doc_) == nullptr) {
        xmlFreeDoc(doc_);
        throw std::runtime_error("Malformed XML document" +
                                 (first_error.empty() ? std::string() : ": " + first_error));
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
        if (child->type == XML_ELEMENT_NODE) {
            return child;
        }
    }
    return nullptr;
}

xmlNode* XmlDocument::Child(const xmlNode* parent, std::string_view local_name) {
    for (xmlNode* child = parent->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && LocalName(child) == local_name) {
            return child;
        }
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
    return content ? XmlByteEscape::Unescape(Chars(content.get())) : std::string();
}

std::string XmlDocument::ChildText(const xmlNode* parent, std::string_view local_name) {
    const xmlNode* child = Child(parent, local_name);
    return child ? Text(child) : std::string();
}

std::string XmlDocument::Attribute(const xmlNode* node, const char* name) {
    std::unique_ptr<xmlChar, decltype(xmlFree)> value(
        xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)), xmlFree);
    return value ? XmlByteEscape::Unescape(Chars(value.get())) : std::string();
}

}  // namespace kvo::service
