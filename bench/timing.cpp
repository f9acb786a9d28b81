/*
 * Turns steady-clock intervals into milliseconds and picks the middle sample of a set of timings.
 */
#include "timing.h"

#include <algorithm>

double ms_since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
