/*
 * Turns clock times into UTC text or a count of milliseconds, so the machine's local time zone
 * plays no part.
 */
#include "utc_time.h"

#include <cstdio>
#include <ctime>

namespace kvo::service {

std::string UtcTimeText(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor drops what is finer than a millisecond: 12:00:00.9999 becomes 12:00:00.999, not the
    // next second.
    const auto milliseconds = floor<std::chrono::milliseconds>(time);
    const std::time_t seconds = system_clock::to_time_t(floor<std::chrono::seconds>(time));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    // tm counts years from 1900 and months from 0, so January 2026 is held as 126 and 0.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(milliseconds.time_since_epoch().count() % 1000));
    return text;
}

std::string UtcDayText(std::chrono::sys_days day) {
    const std::chrono::year_month_day date(day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

std::int64_t UnixMilliseconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace kvo::service
