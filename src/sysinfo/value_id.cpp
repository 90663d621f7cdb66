/*
 * Completes a value's identity from the half the caller gives, asking ValueFactory for the other.
 * A name path is lowered before the lookup because the table compares bytes. The three-part
 * constructor does not consult the table at all.
 */
#include "sysinfo/value_id.h"

#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "sysinfo/value_factory.h"

namespace kvo {

namespace {

// Every separator character ends a piece, so adjacent separators give empty pieces.
std::vector<std::string> Split(const std::string& text, std::string_view separators) {
    // Starts with one piece, so an empty text yields one empty piece and callers test for at least
    // two.
    std::vector<std::string> pieces(1);
    for (char c : text) {
        if (separators.find(c) != std::string_view::npos) {
            pieces.emplace_back();
        } else {
            pieces.back() += c;
        }
    }
    return pieces;
}

bool StartsWithDigit(const std::string& text) {
    return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

}  // namespace

ValueID::ValueID(const std::string& path) {
    ValueFactory& factory = ValueFactory::Instance();
    if (StartsWithDigit(path)) {
        // The id is kept even when the table does not know it; group and name then stay empty.
        id_ = path;
        std::vector<std::string> pieces = Split(factory.GetName(id_), ".");
        if (pieces.size() >= 2) {
            group_ = pieces[0];
            name_ = pieces[1];
        }
        return;
    }
    std::vector<std::string> pieces = Split(path, ".#");
    // Pieces after the second are dropped: "Video.Name#1" becomes "video" and "name".
    if (pieces.size() >= 2) {
        group_ = platform::ascii::Lowered(pieces[0]);
        name_ = platform::ascii::Lowered(pieces[1]);
    }
    id_ = factory.GetID(group_, name_);
}

ValueID::ValueID(std::string id, std::string group, std::string name)
    : group_(platform::ascii::Lowered(std::move(group))),
      name_(platform::ascii::Lowered(std::move(name))),
      id_(std::move(id)) {}

const std::string& ValueID::GetFullName() const {
    static std::string full_name;
    full_name = group_ + "." + name_;
    return full_name;
}

}  // namespace kvo
