#include "foundation/xml_parser.h"

namespace kvo {

namespace {

void IgnoreLibraryError(const char* /*message*/) {}

}  // namespace

bool XMLParser::IsLoadable(std::string_view text) {
    return text.find_first_of("\xFE\xFF") == std::string_view::npos;
}

void XMLParser::SilenceLibraryErrors() {
    mxmlSetErrorCallback(IgnoreLibraryError);
}

// Every run of character data becomes one opaque node, so element text comes back as written.
XMLParser::XMLParser(const std::string& text) {
    if (!IsLoadable(text)) {
        return;
    }
    SilenceLibraryErrors();
    root_ = mxmlLoadString(nullptr, text.c_str(), MXML_OPAQUE_CALLBACK);
    cursor_ = root_;
}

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
