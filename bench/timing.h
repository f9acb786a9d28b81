// Small helpers for the benchmarks' timings.
#pragma once

#include <chrono>
#include <vector>

using clock_type = std::chrono::steady_clock;

// Milliseconds from t0 to now.
double ms_since(clock_type::time_point t0);

// The middle sample (the upper of the two middle ones for an even count); v must not be empty.
double median(std::vector<double> v);
