/*
 * Makes random GUIDs and converts GUIDs to and from UTF-16 text. The layout of the text lives in
 * guid/guid_text.h; the code here widens or narrows the characters and turns failures into
 * HRESULTs or a zero count. Both readers go through ParseGuid and differ only in the code they
 * return for bad text.
 */
#include "guid/combaseapi.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "guid/guid_text.h"

namespace {

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
// continues from the bytes already filled.
bool FillRandom(BYTE* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = getrandom(bytes + done, size - done, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The text as bytes when every unit is ASCII; a GUID's text never holds anything else.
bool NarrowAscii(LPCOLESTR text, std::string& out) {
    for (; *text != u'\0'; ++text) {
        // The size test ends an overlong text early: at most 65 units are copied, still more than
        // the 38 GuidFromString accepts.
        if (*text > 0x7F || out.size() > 64) {
            return false;
        }
        out.push_back(static_cast<char>(*text));
    }
    return true;
}

// Writes *guid on success and failure alike, so a caller that ignores the result reads zeros, not
// leftovers.
HRESULT ParseGuid(LPCOLESTR text, GUID* guid, HRESULT bad_text) {
    std::string narrow;
    std::optional<GUID> parsed;
    if (NarrowAscii(text, narrow)) {
        parsed = platform::guid::GuidFromString(narrow);
    }
    *guid = parsed.value_or(GUID{});
    return parsed ? S_OK : bad_text;
}

}  // namespace

extern "C" {

HRESULT CoCreateGuid(GUID* guid) {
    if (guid == nullptr) {
        return E_POINTER;
    }
    BYTE bytes[16];
    if (!FillRandom(bytes, sizeof bytes)) {
        return E_FAIL;
    }
    std::memcpy(&guid->Data1, bytes, 4);
    std::memcpy(&guid->Data2, bytes + 4, 2);
    std::memcpy(&guid->Data3, bytes + 6, 2);
    std::memcpy(guid->Data4, bytes + 8, 8);
    // Only the top four bits change: 0xABCD becomes 0x4BCD.
    guid->Data3 = static_cast<WORD>((guid->Data3 & 0x0FFF) | 0x4000);    // version 4
    guid->Data4[0] = static_cast<BYTE>((guid->Data4[0] & 0x3F) | 0x80);  // variant 1
    return S_OK;
}

int StringFromGUID2(REFGUID guid, LPOLESTR text, int max_chars) {
    std::string rendered = platform::guid::GuidToString(guid);
    // 38 characters plus the NUL give 39.
    int needed = static_cast<int>(rendered.size()) + 1;
    if (text == nullptr || max_chars < needed) {
        return 0;
    }
    for (std::size_t i = 0; i < rendered.size(); ++i) {
        text[i] = static_cast<OLECHAR>(rendered[i]);
    }
    text[rendered.size()] = u'\0';
    return needed;
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
    if (clsid == nullptr) {
        return E_INVALIDARG;
    }
    if (text == nullptr) {  // as on Windows: no text is the null class
        *clsid = GUID{};
        return S_OK;
    }
    return ParseGuid(text, clsid, CO_E_CLASSSTRING);
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
    if (iid == nullptr) {
        return E_INVALIDARG;
    }
    if (text == nullptr) {
        *iid = GUID{};
        return S_OK;
    }
    return ParseGuid(text, iid, E_INVALIDARG);
}

}  // extern "C"
