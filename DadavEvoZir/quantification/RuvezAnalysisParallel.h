#pragma once
// Lanes measured side by side on OpenCV's threads, with the outcome a loop over the lanes
// in order would have had.

#include <opencv2/core.hpp>

#include <cstddef>
#include <exception>
#include <limits>
#include <vector>

namespace rollingball {

// Runs body(i) for every i in [0, n) on OpenCV's threads (in the calling thread alone
// under cv::setNumThreads(1)). An exception is caught where it arises, never inside
// OpenCV, which would rewrite it; the index of the first body that failed is returned
// (n when none did) and its exception left in error, for the caller to raise once it has
// kept what a loop in index order would have kept before stopping there. Bodies must not
// write to anything another index reads or writes.
template <typename Body>
std::size_t forEachIndexInParallel(std::size_t n, const Body& body, std::exception_ptr& error) {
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
    cv::parallel_for_(cv::Range(0, static_cast<int>(n)), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            const std::size_t k = static_cast<std::size_t>(i);
            try {
                body(k);
            } catch (...) {
                errors[k] = std::current_exception();
            }
        }
    });
    for (std::size_t i = 0; i < n; ++i)
        if (errors[i]) {
            error = errors[i];
            return i;
        }
    return n;
}

}  // namespace rollingball
