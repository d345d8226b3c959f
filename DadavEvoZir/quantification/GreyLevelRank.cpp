#include "GreyLevelRank.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace qxalgo {

bool greyLevelAtDescendingRank(const cv::Mat& values, std::size_t index, float& level) {
    if (values.depth() != CV_32F || values.dims > 2) return false;
    const std::size_t n = static_cast<std::size_t>(values.rows) * static_cast<std::size_t>(values.cols);
    if (index >= n || n > std::numeric_limits<std::uint32_t>::max()) return false;

    // One bin per grey level 0..65536; a whole-frame order of floats costs far more than a
    // pass that counts them.
    constexpr std::uint32_t kLevels = 65537;
    std::vector<std::uint32_t> counts(kLevels, 0);
    const int cn = values.channels();
    for (int r = 0; r < values.rows; ++r) {
        const float* row = values.ptr<float>(r);
        for (int c = 0; c < values.cols; ++c) {
            const float v = row[static_cast<std::size_t>(c) * static_cast<std::size_t>(cn)];
            if (!(v >= 0.0f && v <= 65536.0f)) return false;  // also NaN
            const std::uint32_t bin = static_cast<std::uint32_t>(v);
            if (static_cast<float>(bin) != v || (bin == 0 && std::signbit(v))) return false;
            ++counts[bin];
        }
    }
    std::size_t above = 0;  // values greater than the bin under test
    for (std::uint32_t bin = kLevels; bin-- > 0;) {
        above += counts[bin];
        if (above > index) {
            level = static_cast<float>(bin);
            return true;
        }
    }
    return false;  // not reached: the counts add up to n > index
}

}  // namespace qxalgo
