/*
 * Breaks the current time into local fields; tm_year 124 and tm_mon 0 become 2024 and 1.
 */
#include <ctime>

#include "ground/clock.h"

namespace vantrel {

LocalTime local_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return LocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

}  // namespace vantrel
