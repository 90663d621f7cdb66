// A code page: its Windows number and the iconv name of its character set. Resolve turns the
// number a caller passes (CP_ACP, CP_THREAD_ACP, CP_UTF8 or a known number) into one; the ANSI
// code page comes from the locale variables, read on each call and cached per locale name.
#pragma once

#include <optional>
#include <string>

#include "base/windef.h"

namespace platform::codepage {

class CodePage {
  public:
    CodePage(UINT number, std::string charset) : number_(number), charset_(std::move(charset)) {}

    static std::optional<CodePage> Resolve(UINT code_page);
    static CodePage Ansi();
    static CodePage ThreadAnsi();
    // The code page of a locale name such as "de_DE.ISO-8859-1"; UTF-8 for "", "C" and "POSIX".
    static CodePage ForLocaleName(const std::string& locale);

    UINT number() const { return number_; }
    const std::string& charset() const { return charset_; }
    bool IsUtf8() const { return number_ == 65001; }

  private:
    UINT number_;
    std::string charset_;
};

}  // namespace platform::codepage
