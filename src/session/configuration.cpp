#include "session/configuration.h"

#include <mxml.h>

#include <cstdlib>
#include <memory>

#include "foundation/error.h"
#include "foundation/log.h"
#include "xml_parser.h"

namespace kvo {

namespace {

Configuration* the_configuration = nullptr;

// A declaration without an encoding: the library's own declaration node would add one.
constexpr const char* kDeclaration = "?xml version=\"1.0\"?";

struct TreeDeleter {
    void operator()(mxml_node_t* node) const { mxmlDelete(node); }
};
using Tree = std::unique_ptr<mxml_node_t, TreeDeleter>;

struct TextDeleter {
    void operator()(char* text) const { std::free(text); }
};

bool IsElement(mxml_node_t* node) {
    return mxmlGetType(node) == MXML_ELEMENT;
}

// In the library's plain-text mode the content is a run of word nodes; the first word of a
// setting is its value. Leading white space makes no node of its own, but an element holding
// only white space gets an empty word, which is no value.
const char* FirstWord(mxml_node_t* element) {
    mxml_node_t* first = mxmlGetFirstChild(element);
    if (first == nullptr || mxmlGetType(first) != MXML_TEXT) {
        return nullptr;
    }
    const char* word = mxmlGetText(first, nullptr);
    return word == nullptr || *word == '\0' ? nullptr : word;
}

mxml_node_t* FindChild(mxml_node_t* parent, const char* name) {
    return mxmlFindElement(parent, parent, name, nullptr, nullptr, MXML_DESCEND_FIRST);
}

}  // namespace

Configuration& Configuration::Instance() {
    if (the_configuration == nullptr) {
        the_configuration = new Configuration();
    }
    return *the_configuration;
}

void Configuration::ResetForTesting() {
    delete the_configuration;
    the_configuration = nullptr;
}

Configuration::Configuration() = default;

Configuration::~Configuration() = default;

void Configuration::ReadXML(const std::string& document) {
    try {
        Tree top(XMLParser::Load(document, MXML_NO_CALLBACK));
        if (!top) {
            return;
        }
        mxml_node_t* config = FindChild(top.get(), "config");
        mxml_node_t* item = config == nullptr ? nullptr : FindChild(config, "item");
        for (mxml_node_t* node = item; node != nullptr; node = mxmlGetNextSibling(node)) {
            if (!IsElement(node)) {
                continue;
            }
            const char* key = mxmlElementGetAttr(node, "id");
            const char* value = FirstWord(node);
            if (key != nullptr && value != nullptr) {
                Set(key, value);
            }
        }
    } catch (...) {
        KVO_LOG(logging::kErr) << "Caught exception from mxml library.";
    }
}

const std::string& Configuration::Get(const std::string& key) const {
    auto found = settings_.find(key);
    if (found == settings_.end()) {
        KVO_LOG(logging::kErr) << "Configuration setting " << key << " not found.";
        throw Error("Configuration setting not found.");
    }
    return found->second;
}

bool Configuration::Has(const std::string& key) const {
    return settings_.contains(key);
}

void Configuration::Set(const std::string& key, const std::string& value) {
    settings_[key] = value;
}

// The library's own serialisation: no indentation, its 72-column wrapping before attributes, and
// a line feed at the end.
const std::string& Configuration::WriteXML() const {
    static std::string document;
    Tree declaration(mxmlNewElement(MXML_NO_PARENT, kDeclaration));
    mxml_node_t* config = mxmlNewElement(declaration.get(), "config");
    for (const auto& [key, value] : settings_) {
        mxml_node_t* item = mxmlNewElement(config, "item");
        mxmlElementSetAttr(item, "id", key.c_str());
        mxmlNewOpaque(item, value.c_str());
    }
    std::unique_ptr<char, TextDeleter> text(
        mxmlSaveAllocString(declaration.get(), MXML_NO_CALLBACK));
    document = text == nullptr ? std::string() : std::string(text.get());
    return document;
}

}  // namespace kvo
