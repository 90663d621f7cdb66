// The layer's type-library format and its compile-time writer. A module describes its library,
// one dual interface and its class as constant tables and embeds the text that Write makes of
// them in the ELF section ".kvo_typelib"; LoadTypeLib reads that section from the module file.
// Because the module's dispatch code reads the same tables, the two cannot disagree.
//     constexpr auto kImage = typelib::Image<typelib::Size(kDescription)>(kDescription);
//
// The text is UTF-8 lines of TAB-separated fields, the first line "KVOTLB\t1", then
//     library   {GUID} major minor name help
//     interface {IID} name help typeflags
//     member    dispid invokekind vt(result) name help [param:vt]...  (for the interface above)
//     coclass   {CLSID} name help {default IID}
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "com/oaidl.h"

namespace platform::com::typelib {

inline constexpr const char* kSectionName = ".kvo_typelib";
inline constexpr std::string_view kMagic = "KVOTLB\t1";

struct Param {
    const char* name;
    VARTYPE type;
};

struct Member {
    DISPID id;
    INVOKEKIND kind;
    const char* name;  // without the get_/put_ prefix, as script sees it
    VARTYPE result;    // VT_EMPTY: returns nothing
    std::array<Param, 3> params;
    std::size_t paramCount;
    const char* help;
};

struct Description {
    GUID libraryGuid;
    WORD major;
    WORD minor;
    const char* libraryName;
    const char* libraryHelp;
    GUID interfaceGuid;
    const char* interfaceName;
    const char* interfaceHelp;
    WORD interfaceFlags;
    const Member* members;
    std::size_t memberCount;
    GUID classGuid;
    const char* className;
    const char* classHelp;
};

namespace detail {

class Sink {
  public:
    constexpr explicit Sink(char* out) : out_(out) {}
    constexpr void Put(std::string_view text) {
        for (char c : text) {
            if (out_ != nullptr) {
                out_[size_] = c;
            }
            ++size_;
        }
    }
    constexpr void PutNumber(long long value) {
        if (value < 0) {
            Put("-");
            value = -value;
        }
        char digits[20] = {};
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0) {
            char digit[1] = {digits[--count]};
            Put(std::string_view(digit, 1));
        }
    }
    constexpr void PutHex(unsigned long long value, int width) {
        constexpr std::string_view kDigits = "0123456789ABCDEF";
        for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) {
            Put(kDigits.substr((value >> shift) & 0xF, 1));
        }
    }
    constexpr void PutGuid(const GUID& guid) {
        Put("{");
        PutHex(guid.Data1, 8);
        Put("-");
        PutHex(guid.Data2, 4);
        Put("-");
        PutHex(guid.Data3, 4);
        Put("-");
        PutHex(guid.Data4[0], 2);
        PutHex(guid.Data4[1], 2);
        Put("-");
        for (int i = 2; i < 8; ++i) {
            PutHex(guid.Data4[i], 2);
        }
        Put("}");
    }
    constexpr std::size_t Size() const { return size_; }

  private:
    char* out_;
    std::size_t size_ = 0;
};

constexpr void WriteMember(Sink& sink, const Member& member) {
    sink.Put("member\t");
    sink.PutNumber(member.id);
    sink.Put("\t");
    sink.PutNumber(member.kind);
    sink.Put("\t");
    sink.PutNumber(member.result);
    sink.Put("\t");
    sink.Put(member.name);
    sink.Put("\t");
    sink.Put(member.help);
    for (std::size_t i = 0; i < member.paramCount; ++i) {
        sink.Put("\t");
        sink.Put(member.params[i].name);
        sink.Put(":");
        sink.PutNumber(member.params[i].type);
    }
    sink.Put("\n");
}

constexpr std::size_t Write(const Description& d, char* out) {
    Sink sink(out);
    sink.Put(kMagic);
    sink.Put("\nlibrary\t");
    sink.PutGuid(d.libraryGuid);
    sink.Put("\t");
    sink.PutNumber(d.major);
    sink.Put("\t");
    sink.PutNumber(d.minor);
    sink.Put("\t");
    sink.Put(d.libraryName);
    sink.Put("\t");
    sink.Put(d.libraryHelp);
    sink.Put("\ninterface\t");
    sink.PutGuid(d.interfaceGuid);
    sink.Put("\t");
    sink.Put(d.interfaceName);
    sink.Put("\t");
    sink.Put(d.interfaceHelp);
    sink.Put("\t");
    sink.PutNumber(d.interfaceFlags);
    sink.Put("\n");
    for (std::size_t i = 0; i < d.memberCount; ++i) {
        WriteMember(sink, d.members[i]);
    }
    sink.Put("coclass\t");
    sink.PutGuid(d.classGuid);
    sink.Put("\t");
    sink.Put(d.className);
    sink.Put("\t");
    sink.Put(d.classHelp);
    sink.Put("\t");
    sink.PutGuid(d.interfaceGuid);
    sink.Put("\n");
    return sink.Size();
}

}  // namespace detail

constexpr std::size_t Size(const Description& description) {
    return detail::Write(description, nullptr);
}

template <std::size_t N>
constexpr std::array<char, N> Image(const Description& description) {
    std::array<char, N> image{};
    detail::Write(description, image.data());
    return image;
}

}  // namespace platform::com::typelib
