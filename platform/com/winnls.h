// The calling thread's locale, which registration sets to the system default while it writes.
#pragma once

#include "base/windef.h"

inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_NEUTRAL = 0x0000;

extern "C" {
LCID GetThreadLocale();  // LOCALE_USER_DEFAULT until the thread sets one
BOOL SetThreadLocale(LCID locale);
}
