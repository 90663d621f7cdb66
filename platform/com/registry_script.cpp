/*
 * Turns a registry script into a tree of keys and values. The text is cut into tokens, %NAME% is
 * replaced within each token, and a recursive-descent parser builds the tree from the result.
 * Quoting travels with a token as a flag, which is how names are kept apart from keywords and
 * braces. Errors are thrown as std::runtime_error, so a caller gets either the complete tree or
 * nothing.
 */
#include "com/registry_script.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "base/ascii.h"
namespace platform::com {

namespace {

// With A set to "x", "%A%-50%%" becomes "x-50%": the first pair of signs encloses the name A, the
// last pair an empty name, which stands for one percent sign. Inserted text is not scanned again,
// so a percent sign in a value stays as it is.
std::string Replace(const std::string& text,
                    const std::map<std::string, std::string>& replacements) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '%') {
            out += text[i++];
            continue;
        }
        std::size_t end = text.find('%', i + 1);
        if (end == std::string::npos) {
            throw std::runtime_error("unpaired '%' in registry script");
        }
        std::string name = text.substr(i + 1, end - i - 1);
        if (name.empty()) {
            out += '%';
        } else {
            auto found = replacements.find(name);
            if (found == replacements.end()) {
                throw std::runtime_error("unknown replacement %" + name + "% in registry script");
            }
            out += found->second;
        }
        i = end + 1;
    }
    return out;
}

// A decimal or 0x-prefixed hexadecimal number that fits 32 bits.
bool IsNumber(const std::string& text) {
    // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge number, so
    // these are refused first.
    if (text.empty() || text[0] == '-' || text[0] == '+' ||
        std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success; an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    // The end check refuses trailing text such as "12x", and the bound refuses values over 32 bits
    // such as 0x100000000.
    return errno == 0 && *end == '\0' && number <= 0xFFFFFFFFull;
}

struct Token {
    std::string text;
    bool quoted = false;
    // A quoted token matches no keyword or brace, so '{' or 'val' in quotes can serve as a name or
    // as data.
    bool Is(const char* word) const { return !quoted && text == word; }
};

// Tokens are separated by white space; a quoted token may hold anything, '' standing for '.
std::vector<Token> Tokenize(const std::string& text) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        } else if (text[i] == '\'') {
            Token token{"", true};
            for (++i;; ++i) {
                if (i >= text.size()) {
                    throw std::runtime_error("unclosed quote in registry script");
                }
                if (text[i] == '\'') {
                    // A doubled quote adds one quote and the token goes on: 'it''s' is read as
                    // it's.
                    if (i + 1 < text.size() && text[i + 1] == '\'') {
                        token.text += '\'';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                token.text += text[i];
            }
            tokens.push_back(token);
        } else {
            std::size_t start = i;
            // Only white space and quotes end a bare token; braces and '=' do not, so "CLSID {"
            // gives two tokens but "CLSID{" a single one. A quote needs no blank before it: s'abc'
            // gives s and then abc.
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
                   text[i] != '\'') {
                ++i;
            }
            tokens.push_back(Token{text.substr(start, i - start), false});
        }
    }
    return tokens;
}

// Reads the tokens once from front to back with next_ as the sole position. The token list does
// not change after construction, so references returned by Next stay valid while later tokens are
// read.
class Parser {
  public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    std::vector<RegistryScript::Key> Roots() {
        std::vector<RegistryScript::Key> roots;
        while (!AtEnd()) {
            RegistryScript::Key root;
            root.name = RootName(Next().text);
            // A root is only a starting point and must survive unregistration.
            root.removal = RegistryScript::Removal::kNoRemove;
            Expect("{");
            root.subkeys = BodyUntilClose(root);
            roots.push_back(std::move(root));
        }
        return roots;
    }

  private:
    // Reduces the long and short spellings, in whatever case, to the two short names that
    // Registrar compares with.
    static std::string RootName(const std::string& name) {
        if (ascii::EqualsIgnoringCase(name, "HKCR") ||
            ascii::EqualsIgnoringCase(name, "HKEY_CLASSES_ROOT")) {
            return "HKCR";
        }
        if (ascii::EqualsIgnoringCase(name, "HKLM") ||
            ascii::EqualsIgnoringCase(name, "HKEY_LOCAL_MACHINE")) {
            return "HKLM";
        }
        throw std::runtime_error("unknown root key '" + name + "' in registry script");
    }

    bool AtEnd() const { return next_ >= tokens_.size(); }

    // Running out of tokens is an error here, since a caller asks only when the grammar needs
    // another one. This is also what reports a missing closing brace.
    const Token& Next() {
        if (AtEnd()) {
            throw std::runtime_error("registry script ends inside a block");
        }
        return tokens_[next_++];
    }

    bool Peek(const char* word) const { return !AtEnd() && tokens_[next_].Is(word); }

    void Expect(const char* word) {
        if (!Next().Is(word)) {
            throw std::runtime_error(std::string("registry script lacks '") + word + "'");
        }
    }

    RegistryScript::Value ValueAfterEquals(std::string name) {
        Expect("=");
        const Token& type = Next();
        // The type must be a bare s or d; a quoted one, or one produced by a replacement, is
        // refused.
        if (type.quoted || (type.text != "s" && type.text != "d")) {
            throw std::runtime_error("unknown value type '" + type.text + "' in registry script");
        }
        // Braces guarantee evaluation from left to right, and the number check below covers only d
        // values.
        RegistryScript::Value value{std::move(name), type.text[0], Next().text};
        if (value.type == 'd' && !IsNumber(value.data)) {
            throw std::runtime_error("'" + value.data + "' is not a number in registry script");
        }
        return value;
    }

    // One key: [ForceRemove|NoRemove|Delete] name [= s 'text'] [{ ... }]
    RegistryScript::Key Key(const Token& first) {
        RegistryScript::Key key;
        const Token* name = &first;
        // These words count as modifiers only when unquoted, so a key that is itself called Delete
        // has to be written 'Delete'.
        if (first.Is("ForceRemove") || first.Is("NoRemove") || first.Is("Delete")) {
            key.removal = first.Is("ForceRemove") ? RegistryScript::Removal::kForceRemove
                          : first.Is("NoRemove")  ? RegistryScript::Removal::kNoRemove
                                                  : RegistryScript::Removal::kDelete;
            name = &Next();
        }
        key.name = name->text;
        if (Peek("=")) {
            // The empty name denotes the key's default value.
            key.values.push_back(ValueAfterEquals(""));
        }
        if (Peek("{")) {
            ++next_;
            key.subkeys = BodyUntilClose(key);
        }
        return key;
    }

    // Calls Key for each subkey, and Key calls back here for a nested block, so recursion is as
    // deep as the script's nesting. Values are added straight to owner, while subkeys are returned
    // for the caller to store.
    std::vector<RegistryScript::Key> BodyUntilClose(RegistryScript::Key& owner) {
        std::vector<RegistryScript::Key> keys;
        for (;;) {
            const Token& token = Next();
            // Being unquoted is what makes this the end of the block; a quoted '}' falls through
            // to Key and becomes a key name.
            if (token.Is("}")) {
                return keys;
            }
            if (token.Is("val")) {
                std::string name = Next().text;
                owner.values.push_back(ValueAfterEquals(std::move(name)));
            } else if (token.Is("{")) {
                throw std::runtime_error("block without a key in registry script");
            } else {
                keys.push_back(Key(token));
            }
        }
    }

    std::vector<Token> tokens_;
    std::size_t next_ = 0;
};

}  // namespace

RegistryScript RegistryScript::Parse(const std::string& text,
                                     const std::map<std::string, std::string>& replacements) {
    RegistryScript script;
    // Replacing inside each token, and counting the result as a name, keeps a replacement's
    // quotes, blanks and braces from changing the script's structure.
    std::vector<Token> tokens = Tokenize(text);
    // Runs after Tokenize, so a value such as "a } b" remains one token and, marked as quoted,
    // cannot close a block.
    for (Token& token : tokens) {
        if (token.text.find('%') != std::string::npos) {
            token.text = Replace(token.text, replacements);
            token.quoted = true;
        }
    }
    script.roots_ = Parser(std::move(tokens)).Roots();
    return script;
}

}  // namespace platform::com
