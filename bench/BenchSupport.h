#pragma once
// What several benchmarks compute from their measurements.

#include <cmath>
#include <cstddef>
#include <vector>

namespace benchsupport {

// How time grows with size: the slope of log(time) over log(size) by least squares, so
// that 1 is linear growth whatever the sizes measured.
inline double growthExponent(const std::vector<double>& sizes, const std::vector<double>& times) {
    double mx = 0, my = 0;
    const double n = static_cast<double>(sizes.size());
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        mx += std::log(sizes[k]) / n;
        my += std::log(times[k]) / n;
    }
    double sxy = 0, sxx = 0;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        sxy += (std::log(sizes[k]) - mx) * (std::log(times[k]) - my);
        sxx += (std::log(sizes[k]) - mx) * (std::log(sizes[k]) - mx);
    }
    return sxy / sxx;
}

}  // namespace benchsupport
