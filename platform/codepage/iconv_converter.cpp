#include "codepage/iconv_converter.h"

#include <iconv.h>

#include <cerrno>

#include "codepage/iconv_handle.h"
#include "codepage/unicode.h"

namespace platform::codepage {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One conversion from a set to another through iconv.
class Conversion {
  public:
    Conversion(const char* to, const char* from) : cd_(OpenIconv(to, from)) {}

    bool ok() const { return cd_ != nullptr; }

    // Converts as much of in as it can, appending to out; returns iconv's errno (0 when all went).
    int Convert(const char*& in, std::size_t& in_left, std::string& out) {
        char buffer[256];
        for (;;) {
            char* in_ptr = const_cast<char*>(in);
            char* out_ptr = buffer;
            std::size_t out_left = sizeof buffer;
            std::size_t result = iconv(cd_.get(), in == nullptr ? nullptr : &in_ptr,
                                       in == nullptr ? nullptr : &in_left, &out_ptr, &out_left);
            int error = result == static_cast<std::size_t>(-1) ? errno : 0;
            if (in != nullptr) {
                in = in_ptr;
            }
            out.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
            if (error != E2BIG) {
                return error;
            }
        }
    }

  private:
    IconvHandle cd_;
};

char32_t ReadUtf32Le(const std::string& bytes, std::size_t at) {
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<char32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<char32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<char32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

std::string Utf32Le(char32_t c) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((c >> (8 * i)) & 0xFF);
    }
    return bytes;
}

}  // namespace

std::optional<std::u16string> IconvConverter::Decode(const std::string& charset,
                                                     std::string_view bytes, bool& invalid) {
    Conversion cd("UTF-32LE", charset.c_str());
    if (!cd.ok()) {
        return std::nullopt;
    }
    std::string utf32;
    const char* in = bytes.data();
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        int error = cd.Convert(in, in_left, utf32);
        if (error == 0) {
            break;
        }
        invalid = true;
        utf32 += Utf32Le(kReplacement);
        if (error == EINVAL) {  // a sequence cut off by the end of the input
            break;
        }
        ++in;  // EILSEQ: skip the byte that cannot start a character
        --in_left;
    }
    std::u16string text;
    for (std::size_t at = 0; at + 4 <= utf32.size(); at += 4) {
        AppendUtf16(text, ReadUtf32Le(utf32, at));
    }
    return text;
}

std::optional<std::string> IconvConverter::Encode(const std::string& charset,
                                                  std::u16string_view text, char default_char,
                                                  bool& used_default) {
    Conversion cd(charset.c_str(), "UTF-32LE");
    if (!cd.ok()) {
        return std::nullopt;
    }
    std::string bytes;
    // One character at a time, so a character the set cannot hold is replaced on its own.
    for (char32_t c : CodePoints(text)) {
        std::string utf32 = Utf32Le(c);
        const char* in = utf32.data();
        std::size_t in_left = utf32.size();
        if (cd.Convert(in, in_left, bytes) != 0) {
            bytes.push_back(default_char);
            used_default = true;
        }
    }
    const char* flush = nullptr;
    std::size_t none = 0;
    cd.Convert(flush, none, bytes);  // a stateful set's closing shift sequence
    return bytes;
}

}  // namespace platform::codepage
