#pragma once

#include <cmath>

namespace bmmath {

const double pi = 3.141592653589793;

// Equality within the precision that the library's geometry needs.
template <typename T>
bool isEqual(const T& a, const T& b);

template <>
inline bool isEqual<double>(const double& a, const double& b) {
    return std::fabs(a - b) < 1e-10;
}

template <>
inline bool isEqual<float>(const float& a, const float& b) {
    return std::fabs(a - b) < 1e-5f;
}

inline double toRadians(double angle) { return angle * pi / 180; }

inline double toDegrees(double angle) { return angle * 180 / pi; }

}  // namespace bmmath
