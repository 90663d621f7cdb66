// An iconv conversion descriptor that closes itself when it goes: OpenIconv(to, from) gives an
// empty handle when iconv does not know one of the two sets.
#pragma once

#include <iconv.h>

#include <memory>
#include <type_traits>

namespace platform::codepage {

struct IconvClose {
    void operator()(iconv_t cd) const { iconv_close(cd); }
};

using IconvHandle = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvClose>;

inline IconvHandle OpenIconv(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv's failure value
    return IconvHandle(cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd);
}

}  // namespace platform::codepage
