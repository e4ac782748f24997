/*
 * Next turns a per-day counter guarded by lock_ into a reference, reseeding it on the first call
 * of each local day.
 */
#include "core/ClientRefGenerator.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace halvex {

std::string CClientRefGenerator::Next() {
    constexpr int32_t kLastCounter = 999999;
    const std::time_t now = clock_.WallTime();
    std::tm local{};
    localtime_r(&now, &local);
    using namespace std::chrono;
    const auto date = year_month_day{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                                     day{static_cast<unsigned>(local.tm_mday)}};
    const int64_t dayCount = (sys_days{date} - sys_days{2000y / January / 1}).count();

    CMutexLock guard(lock_);
    if (dayCount != day_) {
        day_ = dayCount;
        // The double modulo keeps the digit in 0..9 even for days before 2000.
        const int64_t dayDigit = ((dayCount % 10) + 10) % 10;
        const int secondOfDay = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
        // Example: day digit 3 at 10:00:00 seeds 336000, so the first reference is 0336001V000500.
        counter_ = static_cast<int32_t>(dayDigit * 100000 + secondOfDay);
    }
    // Wraps from 999999 to 1, so at most seven digits.
    counter_ = counter_ >= kLastCounter ? 1 : counter_ + 1;
    char reference[32];
    std::snprintf(reference, sizeof reference, "%07dV000500", counter_);
    return reference;
}

}  // namespace halvex
