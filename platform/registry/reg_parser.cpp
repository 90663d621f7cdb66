/*
 * Turns .reg text into a list of RegChange and carries such a list out on a HiveKey tree. Parse
 * and ParseImport each run a Reader, which checks the header and then takes the lines in turn; a
 * key line sets the section that the value lines after it belong to. Parsing never touches the
 * tree, so a text refused with RegParseError has changed nothing. Apply follows the order of the
 * text, so a later change wins over an earlier one.
 */
#include "registry/reg_parser.h"

#include <optional>
#include <string>

#include "base/hex_digit.h"
#include "codepage/unicode.h"
#include "registry/key_name.h"
#include "registry/winreg.h"

namespace platform::registry {

namespace {

constexpr std::string_view kHeader = "REGEDIT4";
// The later header, whose hex(N) texts are UTF-16LE; the file itself is UTF-8 or UTF-16LE.
constexpr std::string_view kUnicodeHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16ByteOrderMark = "\xFF\xFE";

// UTF-16LE bytes as UTF-8; nothing for an odd count or a lone surrogate.
std::optional<std::string> Utf16ToUtf8(std::string_view bytes) {
    if (bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        // Going through unsigned char stops a byte of 0x80 or more from being sign-extended into
        // the other half; the bytes 41 00 give 0x0041.
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    bool invalid = false;
    std::string out = codepage::EncodeUtf8(text, invalid);
    if (invalid) {
        return std::nullopt;
    }
    return out;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view text) {
    // Lines cuts only at line feeds, so the carriage return of a CRLF ending is dropped here.
    while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && NamesEqual(text.substr(0, prefix.size()), prefix);
}

// Reads 1 to max_digits hex digits as a number; false for anything else.
bool ParseHexNumber(std::string_view text, std::size_t max_digits, DWORD& out) {
    // The digit limit keeps the shifts below from losing high bits: 8 digits exactly fill a DWORD.
    if (text.empty() || text.size() > max_digits) {
        return false;
    }
    out = 0;
    for (char c : text) {
        int digit = HexDigitValue(c);
        if (digit < 0) {
            return false;
        }
        out = (out << 4) | static_cast<DWORD>(digit);
    }
    return true;
}

// Splits the text into physical lines, each without its line feed.
std::vector<std::string_view> Lines(std::string_view text) {
    // The lines are views into the text, which must outlive them. A final line feed adds no empty
    // line: "a\nb\n" gives two.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Holds the state of one pass over a text. The text must stay alive until Read returns, and Read
// moves the changes out, so a Reader serves once.
class Reader {
  public:
    Reader(std::string_view text, bool later_header)
        : lines_(Lines(text)), later_header_(later_header) {}

    std::vector<RegChange> Read() {
        ReadHeader();
        while (next_ < lines_.size()) {
            std::string_view line = Trimmed(TakeLine());
            if (line.empty() || line.front() == ';') {
                continue;
            }
            if (line.front() == '[') {
                ReadSection(line);
            } else {
                ReadValue(line);
            }
        }
        return std::move(changes_);
    }

  private:
    std::string_view TakeLine() { return lines_[next_++]; }

    [[noreturn]] void Fail(const std::string& message) const {
        // TakeLine has already moved next_ past the current line, which makes it that line's
        // number counted from 1; in continued hex data it is the last line taken.
        throw RegParseError(next_, message);
    }

    void ReadHeader() {
        while (next_ < lines_.size()) {
            std::string_view line = TakeLine();
            // A UTF-8 byte order mark counts only at the very start of the text, and next_ is 1
            // just after the first line is taken.
            if (next_ == 1 && line.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
                line.remove_prefix(kByteOrderMark.size());
            }
            line = Trimmed(line);
            // Blank lines may come before the header, but a comment there is refused like any
            // other text.
            if (line.empty()) {
                continue;
            }
            // Parse turns the later header off, so the hive file must start with REGEDIT4;
            // ParseImport takes either.
            unicode_ = later_header_ && line == kUnicodeHeader;
            if (line != kHeader && !unicode_) {
                Fail("not a REGEDIT4 file");
            }
            return;
        }
        // Reached when the text is empty or blank, which is therefore an error and not an empty
        // list of changes.
        Fail("not a REGEDIT4 file");
    }

    void ReadSection(std::string_view line) {
        // Also catches a lone "[", so the line has at least two characters when 2 is taken from
        // its size below.
        if (line.back() != ']') {
            Fail("a key line must end with ']'");
        }
        std::string_view name = line.substr(1, line.size() - 2);
        bool remove = !name.empty() && name.front() == '-';
        if (remove) {
            name.remove_prefix(1);
        }
        std::optional<KeyPath> key = KeyPath::Parse(name);
        if (!key) {
            Fail("bad key name '" + std::string(name) + "'");
        }
        section_ = *key;
        // After a "[-KEY]" line, values are refused until the next "[KEY]" line.
        in_section_ = !remove;
        changes_.push_back({remove ? RegChange::Kind::kDeleteKey : RegChange::Kind::kCreateKey,
                            section_, RegValue{}});
    }

    // A quoted string at text[0]; returns its contents and moves text past the closing quote.
    std::string ReadQuoted(std::string_view& text) const {
        std::string out;
        // Starts past the opening quote. A backslash is dropped and the character after it kept,
        // so a\\b in the text becomes a\b.
        std::size_t pos = 1;
        for (; pos < text.size() && text[pos] != '"'; ++pos) {
            if (text[pos] != '\\') {
                out.push_back(text[pos]);
                continue;
            }
            // The end is tested before the character is read, since the backslash may be the last
            // one on the line.
            if (++pos == text.size() || (text[pos] != '\\' && text[pos] != '"')) {
                Fail("only \\\\ and \\\" may follow a backslash in a string");
            }
            out.push_back(text[pos]);
        }
        if (pos == text.size()) {
            Fail("a string has no closing quote");
        }
        text.remove_prefix(pos + 1);
        return out;
    }

    void ReadValue(std::string_view line) {
        if (!in_section_) {
            Fail("a value outside a key");
        }
        RegValue value;
        // "@" stands for the key's default value, so no name is read.
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else if (line.front() == '"') {
            value.name = ReadQuoted(line);
            if (!KeyPath::IsValidValueName(value.name)) {
                Fail("bad value name");
            }
        } else {
            Fail("a line must be a key, a value or a comment");
        }
        line = Trimmed(line);
        if (line.empty() || line.front() != '=') {
            Fail("a value name must be followed by '='");
        }
        line = Trimmed(line.substr(1));
        // Only a bare dash deletes; a quoted "-" is string data.
        if (line == "-") {
            changes_.push_back({RegChange::Kind::kDeleteValue, section_, std::move(value)});
            return;
        }
        ReadData(line, value);
        changes_.push_back({RegChange::Kind::kSetValue, section_, std::move(value)});
    }

    void ReadData(std::string_view data, RegValue& value) {
        if (!data.empty() && data.front() == '"') {
            value.type = REG_SZ;
            value.data = ReadQuoted(data);
            // The stored data includes the terminating NUL: "a" becomes two bytes.
            value.data.push_back('\0');
            // ReadQuoted has moved data past the closing quote, so only what follows the string is
            // left to check.
            if (!Trimmed(data).empty()) {
                Fail("text after a string's closing quote");
            }
        } else if (StartsWithFolded(data, "dword:")) {
            DWORD number = 0;
            if (!ParseHexNumber(data.substr(6), 8, number)) {
                Fail("dword: takes 1 to 8 hex digits");
            }
            value.type = REG_DWORD;
            // Stored low byte first whatever the machine's byte order: dword:00000102 becomes 02
            // 01 00 00.
            for (int shift = 0; shift < 32; shift += 8) {
                value.data.push_back(static_cast<char>((number >> shift) & 0xFF));
            }
        } else if (StartsWithFolded(data, "hex:")) {
            value.type = REG_BINARY;
            value.data = ReadBytes(data.substr(4));
        } else if (StartsWithFolded(data, "hex(")) {
            // The prefix fills places 0 to 3, so close is at least 4 and the length cannot wrap.
            // An empty "hex():" fails as a number, and hex(10) means type 16.
            std::size_t close = data.find("):");
            if (close == std::string_view::npos ||
                !ParseHexNumber(data.substr(4, close - 4), 8, value.type)) {
                Fail("hex(N): takes the type as 1 to 8 hex digits");
            }
            value.data = ReadBytes(data.substr(close + 2));
            // Text is held as UTF-8, so only the text types under the later header are converted;
            // other types, and all data under REGEDIT4, keep their bytes as given.
            if (unicode_ && IsText(value.type)) {
                std::optional<std::string> text = Utf16ToUtf8(value.data);
                if (!text) {
                    Fail("hex(" + std::to_string(value.type) + "): text must be UTF-16LE");
                }
                value.data = std::move(*text);
            }
        } else {
            Fail("unknown value data '" + std::string(data.substr(0, 20)) + "'");
        }
    }

    // Comma-separated hex bytes; a line ending in a backslash continues on the next.
    std::string ReadBytes(std::string_view text) {
        std::string bytes;
        for (;;) {
            // Trimming first lets the backslash be seen even when blanks or a carriage return
            // follow it.
            text = Trimmed(text);
            bool continued = !text.empty() && text.back() == '\\';
            if (continued) {
                text.remove_suffix(1);
            }
            AppendBytes(text, bytes);
            if (!continued) {
                return bytes;
            }
            // TakeLine does not check the range, so this must come before it.
            if (next_ == lines_.size()) {
                Fail("hex data continues past the end of the file");
            }
            text = TakeLine();
        }
    }

    void AppendBytes(std::string_view text, std::string& bytes) const {
        while (!text.empty()) {
            std::size_t comma = text.find(',');
            std::string_view item = Trimmed(text.substr(0, comma));
            DWORD byte = 0;
            bool last = comma == std::string_view::npos;
            // Lets "01,02," end a line before its continuation. An empty item elsewhere, as in
            // "01,,02", goes on to ParseHexNumber and is refused.
            if (item.empty() && last) {  // after a trailing comma
                return;
            }
            if (!ParseHexNumber(item, 2, byte)) {
                Fail("hex data takes bytes of 1 or 2 hex digits separated by commas");
            }
            bytes.push_back(static_cast<char>(byte));
            if (last) {
                return;
            }
            text.remove_prefix(comma + 1);
        }
    }

    static bool IsText(DWORD type) {
        return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
    }

    std::vector<std::string_view> lines_;
    bool later_header_;
    bool unicode_ = false;
    // Index of the next line to take, and so also the count of lines taken.
    std::size_t next_ = 0;
    std::vector<RegChange> changes_;
    KeyPath section_;
    bool in_section_ = false;
};

}  // namespace

std::vector<RegChange> RegParser::Parse(std::string_view text) {
    return Reader(text, false).Read();
}

std::vector<RegChange> RegParser::ParseImport(std::string_view text) {
    if (text.substr(0, kUtf16ByteOrderMark.size()) == kUtf16ByteOrderMark) {
        std::optional<std::string> utf8 = Utf16ToUtf8(text.substr(kUtf16ByteOrderMark.size()));
        if (!utf8) {
            // No lines have been split yet, so 0 stands in for the line number.
            throw RegParseError(0, "a UTF-16 file that is not UTF-16LE text");
        }
        // The Reader's lines are views into utf8, which lives until Read has returned.
        return Reader(*utf8, true).Read();
    }
    return Reader(text, true).Read();
}

// Works directly on root, so an exception part way leaves the earlier changes in place; a caller
// that needs all or nothing must discard the tree.
void RegParser::Apply(const std::vector<RegChange>& changes, HiveKey& root) {
    for (const RegChange& change : changes) {
        const std::vector<std::string>& names = change.key.names();
        bool created = false;
        switch (change.kind) {
            case RegChange::Kind::kCreateKey:
                root.Create(names, created);
                break;
            case RegChange::Kind::kDeleteKey:
                // The root has no parent to remove it from, so deleting it empties it. This test
                // also keeps names.end() - 1 and names.back() valid below.
                if (names.empty()) {
                    root.Clear();
                } else if (HiveKey* parent = root.Find({names.begin(), names.end() - 1})) {
                    parent->RemoveChild(names.back());
                }
                break;
            case RegChange::Kind::kSetValue:
                // Create returns the existing key or makes it with its parents, so setting a value
                // does not depend on an earlier kCreateKey.
                root.Create(names, created).SetValue(change.value);
                break;
            case RegChange::Kind::kDeleteValue:
                // Find, unlike Create, adds nothing, so deleting a value under a missing key has
                // no effect.
                if (HiveKey* key = root.Find(names)) {
                    key->RemoveValue(change.value.name);
                }
                break;
        }
    }
}

}  // namespace platform::registry
