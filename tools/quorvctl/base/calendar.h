// The calendar time of a moment in UTC or in the local zone, broken down without the static
// buffer of std::gmtime and std::localtime, so that any thread may ask.
#pragma once

#include <ctime>

namespace quorvctl {

enum class Zone { Utc, Local };

inline std::tm CalendarTime(std::time_t at, Zone zone) {
    std::tm parts{};
#ifdef _WIN32
    (void)(zone == Zone::Utc ? gmtime_s(&parts, &at) : localtime_s(&parts, &at));
#else
    (void)(zone == Zone::Utc ? gmtime_r(&at, &parts) : localtime_r(&at, &parts));
#endif
    return parts;
}

}  // namespace quorvctl
