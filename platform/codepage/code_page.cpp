/*
 * Turns a locale or a Windows number into a CodePage, a number paired with an iconv name. Locale
 * names pass through LocaleCharset and then ForCharset, which tries the alias table first, iconv
 * second and UTF-8 last. Resolve searches the same table by number or, for the symbolic values,
 * goes by the current locale. Ansi keeps one mutex-guarded result for the process, keyed by the
 * locale name.
 */
#include "codepage/code_page.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "codepage/iconv_handle.h"

namespace platform::codepage {

namespace {

constexpr UINT kUtf8 = 65001;
constexpr UINT kUnnumbered = 0;  // a character set without a Windows number: CP_ACP stands for it

// One row serves two lookups: ForCharset matches aliases, Resolve matches number. An alias leads
// to the row's charset, so GB2312 is opened as GBK.
struct KnownCodePage {
    UINT number;
    const char* charset;  // iconv name
    const char* aliases;  // normalised names (upper case, no '-' or '_'), separated by spaces
};

constexpr KnownCodePage kKnown[] = {
    {65001, "UTF-8", "UTF8"},
    {20127, "ASCII", "ASCII USASCII ANSIX3.41968 646"},
    {1250, "CP1250", "CP1250 WINDOWS1250"},
    {1251, "CP1251", "CP1251 WINDOWS1251"},
    {1252, "CP1252", "CP1252 WINDOWS1252"},
    {1253, "CP1253", "CP1253 WINDOWS1253"},
    {1254, "CP1254", "CP1254 WINDOWS1254"},
    {28591, "ISO-8859-1", "ISO88591 LATIN1"},
    {28592, "ISO-8859-2", "ISO88592 LATIN2"},
    {28595, "ISO-8859-5", "ISO88595"},
    {28597, "ISO-8859-7", "ISO88597"},
    {28599, "ISO-8859-9", "ISO88599 LATIN5"},
    {28605, "ISO-8859-15", "ISO885915 LATIN9"},
    {20866, "KOI8-R", "KOI8R"},
    {21866, "KOI8-U", "KOI8U"},
    {932, "CP932", "CP932 SHIFTJIS SJIS"},
    {936, "GBK", "GBK CP936 GB2312"},
    {54936, "GB18030", "GB18030"},
    {949, "CP949", "CP949 EUCKR"},
    {950, "BIG5", "BIG5 CP950"},
    {20932, "EUC-JP", "EUCJP"},
};

// Makes spellings comparable: ANSI_X3.4-1968 becomes ANSIX3.41968, the form the table stores.
std::string Normalised(std::string_view charset) {
    std::string name;
    for (char c : charset) {
        if (c != '-' && c != '_') {
            name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
    }
    return name;
}

bool HasAlias(const KnownCodePage& known, const std::string& name) {
    std::string_view aliases = known.aliases;
    std::size_t start = 0;
    while (start < aliases.size()) {
        // After the last alias find gives npos, which min cuts to the size; start then lands one
        // past the end and the loop stops.
        std::size_t end = std::min(aliases.find(' ', start), aliases.size());
        if (aliases.substr(start, end - start) == name) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool IconvKnows(const std::string& charset) {
    return OpenIconv("UTF-32LE", charset.c_str()) != nullptr;
}

CodePage ForCharset(std::string_view charset) {
    std::string name = Normalised(charset);
    for (const KnownCodePage& known : kKnown) {
        if (HasAlias(known, name)) {
            return CodePage(known.number, known.charset);
        }
    }
    if (!charset.empty() && IconvKnows(std::string(charset))) {
        return CodePage(kUnnumbered, std::string(charset));
    }
    return CodePage(kUtf8, "UTF-8");
}

// The codeset an installed locale declares, else the one its name spells after the '.'.
std::string LocaleCharset(const std::string& locale) {
    if (locale_t loc = newlocale(LC_CTYPE_MASK, locale.c_str(), locale_t{}); loc != locale_t{}) {
        // Copied into a string before freelocale, because the text belongs to the locale object.
        std::string codeset = nl_langinfo_l(CODESET, loc);
        freelocale(loc);
        return codeset;
    }
    std::size_t dot = locale.find('.');
    if (dot == std::string::npos) {
        return "UTF-8";
    }
    // For de_DE.ISO-8859-1@euro the dot is at 5 and the @ at 16, so 10 characters from 6 are
    // taken. Without an @ the length is huge and substr stops at the end.
    return locale.substr(dot + 1, locale.find('@', dot) - dot - 1);
}

std::string LocaleFromEnvironment() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        // A variable set to the empty string counts as unset, so the next one decides.
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return "";
}

}  // namespace

CodePage CodePage::ForLocaleName(const std::string& locale) {
    // Answered before any lookup, since the C locale's own codeset can give ASCII instead of
    // UTF-8.
    if (locale.empty() || locale == "C" || locale == "POSIX") {
        return CodePage(kUtf8, "UTF-8");
    }
    return ForCharset(LocaleCharset(locale));
}

CodePage CodePage::Ansi() {
    static std::mutex mutex;
    static std::string cached_locale;
    // Matches the empty cached_locale, so a process with no locale variables set needs no lookup.
    static CodePage cached(kUtf8, "UTF-8");
    std::string locale = LocaleFromEnvironment();
    std::lock_guard lock(mutex);
    if (locale != cached_locale) {
        // Set before cached_locale: if the lookup throws, the old name stays and the next call
        // tries again.
        cached = ForLocaleName(locale);
        cached_locale = locale;
    }
    return cached;
}

CodePage CodePage::ThreadAnsi() {
    // A null argument only queries the thread's locale and changes nothing.
    locale_t current = uselocale(locale_t{});
    if (current == LC_GLOBAL_LOCALE) {
        return Ansi();
    }
    CodePage thread = ForCharset(nl_langinfo_l(CODESET, current));
    // The C locale's ASCII says the thread chose no character set of its own.
    return thread.number() == 20127 ? Ansi() : thread;
}

std::optional<CodePage> CodePage::Resolve(UINT code_page) {
    switch (code_page) {
        case 0:  // CP_ACP
        case 1:  // CP_OEMCP: the console's character set is the locale's too
            return Ansi();
        case 3:  // CP_THREAD_ACP
            return ThreadAnsi();
        default:
            break;
    }
    for (const KnownCodePage& known : kKnown) {
        if (known.number == code_page) {
            return CodePage(known.number, known.charset);
        }
    }
    return std::nullopt;
}

}  // namespace platform::codepage
