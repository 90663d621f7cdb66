/*
 * Turns path text into the names below the machine root, and back. Parse matches the part before
 * the first backslash against Roots, starts from that root's names and lets AppendSubKey split and
 * check the rest. The alias is not kept: "HKCR\x" is written back as
 * "HKEY_LOCAL_MACHINE\Software\Classes\x".
 */
#include "registry/key_path.h"

#include "registry/key_name.h"

namespace platform::registry {

namespace {

struct Root {
    const char* name;
    std::vector<std::string> names;
};

const std::vector<Root>& Roots() {
    static const std::vector<Root> roots = {
        {"HKEY_LOCAL_MACHINE", {}},
        {"HKLM", {}},
        {"HKEY_CLASSES_ROOT", {"Software", "Classes"}},
        {"HKCR", {"Software", "Classes"}},
    };
    return roots;
}

// The .reg reader splits its text at line feeds, so a name holding one could not be read back.
bool HoldsLineBreak(std::string_view name) {
    return name.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

std::optional<KeyPath> KeyPath::Parse(std::string_view text) {
    std::string_view root = text.substr(0, text.find('\\'));
    for (const Root& known : Roots()) {
        if (!NamesEqual(root, known.name)) {
            continue;
        }
        std::vector<std::string> names = known.names;
        // The text is longer than the root only when a backslash follows it; "HKLM\" leaves an
        // empty sub-key, which means the root itself.
        if (root.size() < text.size() && !AppendSubKey(text.substr(root.size() + 1), names)) {
            return std::nullopt;
        }
        return KeyPath(std::move(names));
    }
    return std::nullopt;
}

bool KeyPath::AppendSubKey(std::string_view sub_key, std::vector<std::string>& names) {
    if (!sub_key.empty() && sub_key.back() == '\\') {
        sub_key.remove_suffix(1);
    }
    while (!sub_key.empty()) {
        std::size_t end = sub_key.find('\\');
        std::string_view name = sub_key.substr(0, end);
        // The depth counts names already in the list, such as the two of HKCR. On failure the
        // names appended so far stay there.
        if (name.empty() || name.size() > kMaxNameLength || HoldsLineBreak(name) ||
            names.size() >= kMaxDepth) {
            return false;
        }
        names.emplace_back(name);
        if (end == std::string_view::npos) {
            break;
        }
        sub_key.remove_prefix(end + 1);
        if (sub_key.empty()) {  // "a\\" after the one trailing backslash was taken: an empty name
            return false;
        }
    }
    return true;
}

bool KeyPath::IsValidValueName(std::string_view name) {
    return name.size() <= kMaxValueNameLength && !HoldsLineBreak(name);
}

std::string KeyPath::ToString() const {
    std::string text = "HKEY_LOCAL_MACHINE";
    for (const std::string& name : names_) {
        text += '\\';
        text += name;
    }
    return text;
}

}  // namespace platform::registry
