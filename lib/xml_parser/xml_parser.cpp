#include "xml_parser.h"

#include <string_view>

#include "base/xml_tree.h"

namespace kvo {

namespace {

void IgnoreLibraryError(const char* /*message*/) {}

// The library skips a UTF-8 byte-order mark; without a parent node it wants '<' right after.
bool StartsWithMarkup(const std::string& text) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    std::size_t start = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    return text.size() > start && text[start] == '<';
}

bool IsDeclaration(mxml_node_t* node) {
    const char* name = mxmlGetElement(node);
    return mxmlGetType(node) == MXML_ELEMENT && name != nullptr && name[0] == '?';
}

// The tree the library builds without a parent node: a leading declaration holds every later
// top-level node; otherwise the first node is the root, text after it is dropped, and a second
// top-level node is an error.
mxml_node_t* TakeRoot(mxml_node_t* holder) {
    mxml_node_t* root = mxmlGetFirstChild(holder);
    if (root == nullptr || mxmlGetType(root) != MXML_ELEMENT) {
        return nullptr;
    }
    for (mxml_node_t* next = mxmlGetNextSibling(root); next != nullptr;) {
        mxml_node_t* following = mxmlGetNextSibling(next);
        if (IsDeclaration(root)) {
            mxmlRemove(next);
            mxmlAdd(root, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, next);
        } else if (mxmlGetType(next) == MXML_ELEMENT) {
            return nullptr;
        }
        next = following;
    }
    mxmlRemove(root);
    return root;
}

}  // namespace

// The text is parsed under a holder node, so that every node the library makes is freed with it
// whatever goes wrong; the tree is then given the shape a parse without a parent gives.
mxml_node_t* XMLParser::Load(const std::string& text, mxml_load_cb_t type_callback) {
    if (!StartsWithMarkup(text)) {
        return nullptr;
    }
    mxmlSetErrorCallback(IgnoreLibraryError);
    XmlTree holder = ParseXml(text.c_str(), type_callback);
    return holder == nullptr ? nullptr : TakeRoot(holder.get());
}

// Every run of character data becomes one opaque node, so element text comes back as written.
XMLParser::XMLParser(const std::string& text)
    : root_(Load(text, MXML_OPAQUE_CALLBACK)), cursor_(root_) {}

XMLParser::~XMLParser() {
    if (root_ != nullptr) {
        mxmlRelease(root_);
    }
}

bool XMLParser::FindElement(const std::string& name) {
    if (cursor_ == nullptr) {
        return false;
    }
    mxml_node_t* found =
        mxmlFindElement(cursor_, cursor_, name.c_str(), nullptr, nullptr, MXML_DESCEND_FIRST);
    if (found == nullptr) {
        return false;
    }
    cursor_ = found;
    return true;
}

bool XMLParser::FindNextElement(const std::string& name) {
    if (cursor_ == nullptr) {
        return false;
    }
    mxml_node_t* found = mxmlFindElement(cursor_, mxmlGetParent(cursor_), name.c_str(), nullptr,
                                         nullptr, MXML_NO_DESCEND);
    if (found == nullptr) {
        return false;
    }
    cursor_ = found;
    return true;
}

void XMLParser::SetBookmark(const std::string& name) {
    bookmarks_[name] = cursor_;
}

void XMLParser::GoToBookmark(const std::string& name) {
    auto found = bookmarks_.find(name);
    if (found != bookmarks_.end()) {
        cursor_ = found->second;
    }
}

const std::string& XMLParser::GetText() const {
    static std::string text;
    text.clear();
    mxml_node_t* child =
        cursor_ == nullptr ? nullptr : mxmlWalkNext(cursor_, cursor_, MXML_DESCEND);
    if (child != nullptr && mxmlGetType(child) == MXML_OPAQUE) {
        if (const char* opaque = mxmlGetOpaque(child); opaque != nullptr) {
            text = opaque;
        }
    }
    return text;
}

const std::string& XMLParser::GetAttribute(const std::string& name) const {
    static std::string value;
    const char* found = cursor_ == nullptr ? nullptr : mxmlElementGetAttr(cursor_, name.c_str());
    value = found == nullptr ? std::string() : std::string(found);
    return value;
}

}  // namespace kvo
