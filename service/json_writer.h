// Writes JSON text into a buffer token by token, for output too large or too frequent to build
// as a document first. Strings come out as nlohmann::json's dump(-1, ' ', false, replace) writes
// them, so a streamed line is byte for byte the line a built document would give.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvo::service {

class JsonWriter {
  public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    // A quoted, escaped string; invalid UTF-8 becomes U+FFFD as the document form does.
    JsonWriter& String(std::string_view text);
    JsonWriter& Integer(std::int64_t number);
    // Punctuation and keys the caller knows to need no escaping: "{\"id\":".
    JsonWriter& Raw(std::string_view text) {
        out_.append(text);
        return *this;
    }

  private:
    void EscapedUtf8(std::string_view text);

    std::string& out_;
};

}  // namespace kvo::service
