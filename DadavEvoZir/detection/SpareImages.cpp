#include "SpareImages.h"

#include <utility>

namespace qxalgo {

namespace {

thread_local SpareImages* openSpares = nullptr;

// At most this many images wait for a taker: a band search takes and hands back two (its
// smoothed image and the vertical derivative), and lane finding works in two. One more
// would be held through every search after it without a taker.
constexpr size_t kMostKept = 2;

}  // namespace

SpareImages::SpareImages() : outer_(openSpares) { openSpares = this; }

SpareImages::~SpareImages() { openSpares = outer_; }

cv::Mat SpareImages::take(cv::Size size) {
    if (!openSpares) return cv::Mat();
    std::vector<cv::Mat>& spare = openSpares->spare_;
    for (size_t k = 0; k < spare.size(); ++k) {
        if (spare[k].size() != size) continue;
        cv::Mat m = std::move(spare[k]);
        spare.erase(spare.begin() + static_cast<std::ptrdiff_t>(k));
        return m;
    }
    return cv::Mat();
}

bool SpareImages::isOpen() { return openSpares != nullptr; }

void SpareImages::give(cv::Mat image) {
    if (!openSpares || image.empty() || image.type() != CV_32FC1 || !image.isContinuous()) return;
    // Only an image nobody else holds, and that is its whole allocation, may be written
    // over later.
    if (!image.u || image.u->refcount != 1 || image.data != image.datastart || image.dataend != image.datalimit) return;
    std::vector<cv::Mat>& spare = openSpares->spare_;
    if (spare.size() >= kMostKept) spare.erase(spare.begin());
    spare.push_back(std::move(image));
}

}  // namespace qxalgo
