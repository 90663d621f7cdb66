/*
 * Keeps one locale per thread, LOCALE_USER_DEFAULT until set; any value is accepted.
 */
#include "com/winnls.h"

namespace {

thread_local LCID threadLocale = LOCALE_USER_DEFAULT;

}  // namespace

extern "C" LCID GetThreadLocale() {
    return threadLocale;
}

extern "C" BOOL SetThreadLocale(LCID locale) {
    threadLocale = locale;
    return TRUE;
}
