/*
 * Copies the system's local time field by field; SYSTEMTIME already counts months from 1.
 */
#include <windows.h>

#include "ground/clock.h"

namespace vantrel {

LocalTime local_time_now() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

}  // namespace vantrel
