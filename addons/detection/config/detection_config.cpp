#include "config/detection_config.h"

#include <mxml.h>
#include <sodium.h>

#include <array>

#include "base/xml_tree.h"
#include "reading/text_tools.h"

namespace kvo::detection {

namespace {

// The text of an element parsed in opaque mode: its first child, whole.
std::string ElementText(mxml_node_t* element) {
    const char* text = mxmlGetOpaque(element);
    return text == nullptr ? std::string() : std::string(Trim(text));
}

}  // namespace

std::optional<DetectionConfig> DetectionConfig::Parse(const char* text) {
    XmlTree tree = ParseXml(text);
    if (tree == nullptr) {
        return std::nullopt;
    }
    mxml_node_t* config =
        mxmlFindElement(tree.get(), tree.get(), "config", nullptr, nullptr, MXML_DESCEND);
    if (config == nullptr) {
        return std::nullopt;
    }
    DetectionConfig result;
    for (mxml_node_t* item =
             mxmlFindElement(config, config, "item", "id", nullptr, MXML_DESCEND_FIRST);
         item != nullptr;
         item = mxmlFindElement(item, config, "item", "id", nullptr, MXML_NO_DESCEND)) {
        result.items_[mxmlElementGetAttr(item, "id")] = ElementText(item);
    }
    return result;
}

// 32 random bytes as hex digits.
std::string DetectionConfig::NewSalt() {
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::array<char, bytes.size() * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    return std::string(hex.data(), bytes.size() * 2);
}

std::string DetectionConfig::Get(const std::string& key) const {
    auto found = items_.find(key);
    return found == items_.end() ? std::string() : found->second;
}

std::string DetectionConfig::Root() const {
    std::string root = Get("detection_root");
    return root.empty() ? std::string("/") : root;
}

}  // namespace kvo::detection
