// Times as the reports table keeps them: UTC, ISO 8601 with milliseconds,
// "2026-01-31T12:00:00.000Z". Texts of this form sort as their times do.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kvo::service {

std::string UtcTimeText(std::chrono::system_clock::time_point time);
// A day as the roll-ups and the trends answer name it: "2026-01-31".
std::string UtcDayText(std::chrono::sys_days day);
// The outbox's clock: milliseconds since 1970 (UTC).
std::int64_t UnixMilliseconds(std::chrono::system_clock::time_point time);

}  // namespace kvo::service
