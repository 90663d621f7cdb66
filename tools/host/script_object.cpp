/*
 * A recursive descent parser that looks one character ahead. A value is an object, a list or a
 * quoted text, and nested values come back through the same entry point. One position moves
 * forward through the input, and the first mismatch throws with that position.
 */
#include "script_object.h"

#include <cctype>

namespace kvo::tool {

namespace {

// Keeps a reference to the text, which must outlive the reader.
class Reader {
  public:
    explicit Reader(const std::string& text) : text_(text) {}

    nlohmann::json Document() {
        nlohmann::json value = Value();
        SkipBlanks();
        if (at_ != text_.size()) {
            Fail("text after the end");
        }
        return value;
    }

  private:
    nlohmann::json Value() {
        SkipBlanks();
        if (Peek() == '{') {
            ++at_;
            nlohmann::json object = nlohmann::json::object();
            Sequence('}', [&] {
                std::string key = Text();
                Expect(':');
                // When a key is repeated, the last value wins.
                object[key] = Value();
            });
            return object;
        }
        if (Peek() == '[') {
            ++at_;
            nlohmann::json list = nlohmann::json::array();
            Sequence(']', [&] { list.push_back(Value()); });
            return list;
        }
        // Whatever opens no object or list must be a quoted text, so a bare 12 fails with
        // "expected ' at offset 0".
        return Text();
    }

    template <typename Item>
    void Sequence(char close, Item item) {
        SkipBlanks();
        if (Peek() == close) {
            ++at_;
            return;
        }
        for (;;) {
            item();
            SkipBlanks();
            if (Peek() == close) {
                ++at_;
                return;
            }
            // An item must follow each comma: ['a',] fails at offset 5, where the bracket stands
            // in place of a quote.
            Expect(',');
        }
    }

    std::string Text() {
        Expect('\'');
        std::string out;
        while (at_ < text_.size() && text_[at_] != '\'') {
            // A backslash makes the next character part of the text, so 'it\'s' reads as it's. One
            // at the very end of the input is kept as itself, and the missing closing quote then
            // fails.
            bool escaped = text_[at_] == '\\' && at_ + 1 < text_.size();
            if (escaped) {
                ++at_;
            }
            out.push_back(Unescaped(text_[at_], escaped));
            ++at_;
        }
        Expect('\'');
        return out;
    }

    static char Unescaped(char c, bool escaped) {
        if (!escaped) {
            return c;
        }
        switch (c) {
            case 'r':
                return '\r';
            case 'n':
                return '\n';
            case 't':
                return '\t';
            default:
                return c;
        }
    }

    void Expect(char c) {
        SkipBlanks();
        if (Peek() != c) {
            Fail(std::string("expected ") + c);
        }
        ++at_;
    }

    // The NUL returned at the end matches no expected character, so callers need no bounds check
    // of their own.
    char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    void SkipBlanks() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) {
            ++at_;
        }
    }

    [[noreturn]] void Fail(const std::string& what) const {
        throw ScriptObjectError(what + " at offset " + std::to_string(at_));
    }

    const std::string& text_;
    std::size_t at_ = 0;
};

}  // namespace

nlohmann::json ParseScriptObject(const std::string& text) {
    return Reader(text).Document();
}

}  // namespace kvo::tool
