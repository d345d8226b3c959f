#pragma once
// How many of OpenCV's threads a pass over a picture is shared among.

#include <algorithm>
#include <cmath>

namespace qxalgo {

// One share for every quarter million pixels, at most four. A pass over pixels is bound by
// memory beyond a few threads; more shares only add threads that wait, and waiting
// threads cost processor time too. Small pictures stay on the calling thread.
inline double pixelShares(double rows, double cols) {
    return std::max(1.0, std::min(4.0, std::floor(rows * cols / 262144.0)));
}

}  // namespace qxalgo
