/*
 * Converts a time_t to calendar fields in the local zone, with all fields zero on failure.
 */
#include "ops/local_time.h"

#include <time.h>

namespace zelk::ops {

std::tm LocalTime(std::time_t t) {
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) return std::tm{};
    return local;
}

}  // namespace zelk::ops
