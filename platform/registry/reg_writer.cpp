/*
 * Renders a key tree as text by depth-first recursion: AppendKey writes a section header, the
 * key's own values, then each child. AppendValue picks the quoted, dword or hex form from the type
 * and the bytes. Everything is appended to one output string, while one path string grows and
 * shrinks with the depth.
 */
#include "registry/reg_writer.h"

#include <cstdio>

#include "codepage/unicode.h"
#include "registry/winreg.h"

namespace platform::registry {

namespace {

constexpr std::size_t kHexLineWidth = 76;

void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
}

// The final NUL is required because the quoted form leaves it out; another NUL inside the text
// counts as a control character and is refused, while a tab may stay.
bool IsQuotable(const std::string& data) {
    if (data.empty() || data.back() != '\0') {
        return false;
    }
    std::string_view text(data.data(), data.size() - 1);
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
            return false;
        }
    }
    return codepage::IsValidUtf8(text);
}

// Takes the bytes as little-endian whatever the host's order: 01 02 00 00 becomes dword:00000201.
// The caller has checked that there are four.
void AppendDword(std::string& out, const std::string& data) {
    DWORD number = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        number |= static_cast<DWORD>(static_cast<unsigned char>(data[i])) << (8 * i);
    }
    char digits[16];
    std::snprintf(digits, sizeof digits, "dword:%08x", number);
    out += digits;
}

// hex: or hex(N): and the bytes, wrapped with a trailing backslash as regedit does.
void AppendHex(std::string& out, DWORD type, const std::string& data, std::size_t line_start) {
    char prefix[24];
    if (type == REG_BINARY) {
        std::snprintf(prefix, sizeof prefix, "hex:");
    } else {
        std::snprintf(prefix, sizeof prefix, "hex(%x):", type);
    }
    out += prefix;
    for (std::size_t i = 0; i < data.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(data[i]));
        out += byte;
        if (i + 1 == data.size()) {
            break;
        }
        out += ',';
        // The indent counts towards the width: after 25 bytes a continuation line has 2 + 3 * 25 =
        // 77 characters, passes 76 and wraps.
        if (out.size() - line_start > kHexLineWidth) {
            out += "\\\n  ";
            line_start = out.size() - 2;
        }
    }
}

void AppendValue(std::string& out, const RegValue& value) {
    std::size_t line_start = out.size();
    if (value.name.empty()) {
        out += '@';
    } else {
        AppendQuoted(out, value.name);
    }
    out += '=';
    if (value.type == REG_SZ && IsQuotable(value.data)) {
        AppendQuoted(out, std::string_view(value.data.data(), value.data.size() - 1));
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        AppendDword(out, value.data);
    } else {
        // A REG_DWORD that is not four bytes long lands here too, as hex(4):.
        AppendHex(out, value.type, value.data, line_start);
    }
    out += '\n';
}

void AppendKey(std::string& out, const HiveKey& key, std::string& path) {
    out += '\n';
    out += '[';
    out += path;
    out += "]\n";
    for (const RegValue& value : key.values()) {
        AppendValue(out, value);
    }
    for (const auto& [name, child] : key.children()) {
        std::size_t length = path.size();
        path += '\\';
        path += child->name();
        AppendKey(out, *child, path);
        // Cuts the path back to this key before the next child is appended.
        path.resize(length);
    }
}

}  // namespace

std::string RegWriter::Write(const HiveKey& key, const KeyPath& path) {
    std::string out = "REGEDIT4\n";
    std::string text = path.ToString();
    AppendKey(out, key, text);
    return out;
}

}  // namespace platform::registry
