#pragma once
// How many of OpenCV's threads a pass over a picture is shared among, and lanes (or any
// independent items) worked on side by side with the outcome of a loop in order.

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <limits>
#include <vector>

namespace qxalgo {

// One share for every quarter million pixels, at most four. A pass over pixels is bound by
// memory beyond a few threads; more shares only add threads that wait, and waiting
// threads cost processor time too. Small pictures stay on the calling thread.
inline double pixelShares(double rows, double cols) {
    return std::max(1.0, std::min(4.0, std::floor(rows * cols / 262144.0)));
}

// Runs body(i) for every i in [0, n) on OpenCV's threads (in the calling thread alone
// under cv::setNumThreads(1)); shares is cv::parallel_for_'s hint of how many parts to
// cut the range into (-1 its default). An exception is caught where it arises, never
// inside OpenCV, which would rewrite it; the index of the first body that failed is
// returned (n when none did) and its exception left in error, for the caller to raise
// once it has kept, in index order, what a loop would have kept before stopping there.
// Bodies must not write to anything another index reads or writes.
template <typename Body>
std::size_t forEachIndexInParallel(std::size_t n, const Body& body, std::exception_ptr& error,
                                   double shares = -1.0) {
    error = nullptr;
    if (n == 0) return 0;
    if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        // Beyond a range OpenCV can express: in order, in this thread.
        for (std::size_t i = 0; i < n; ++i) {
            try {
                body(i);
            } catch (...) {
                error = std::current_exception();
                return i;
            }
        }
        return n;
    }
    std::vector<std::exception_ptr> errors(n);
    cv::parallel_for_(
        cv::Range(0, static_cast<int>(n)),
        [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i) {
                const std::size_t k = static_cast<std::size_t>(i);
                try {
                    body(k);
                } catch (...) {
                    errors[k] = std::current_exception();
                }
            }
        },
        shares);
    for (std::size_t i = 0; i < n; ++i)
        if (errors[i]) {
            error = errors[i];
            return i;
        }
    return n;
}

}  // namespace qxalgo
