#pragma once

#include <ctime>

namespace zelk::ops {

// The calendar fields of t in the process's time zone, for {fmt}'s chrono
// layouts: fmt::format("{:%Y-%m-%d %H:%M:%S}", LocalTime(t)). A time whose
// year does not fit the fields (hundreds of millions of years away) gives
// all fields zero.
std::tm LocalTime(std::time_t t);

}  // namespace zelk::ops
