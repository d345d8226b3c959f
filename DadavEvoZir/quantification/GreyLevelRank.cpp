#include "GreyLevelRank.h"

#include "ThreadShares.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace qxalgo {

namespace {

// The bin of a whole grey level 0..65536; false for anything else (a fraction, NaN, -0,
// out of range), which the caller then orders itself.
bool greyLevelBin(float v, std::uint32_t& bin) {
    if (!(v >= 0.0f && v <= 65536.0f)) return false;  // also NaN
    bin = static_cast<std::uint32_t>(v);
    return static_cast<float>(bin) == v && !(bin == 0 && std::signbit(v));
}

}  // namespace

bool greyLevelAtDescendingRank(const cv::Mat& values, std::size_t index, float& level) {
    if (values.depth() != CV_32F || values.dims > 2) return false;
    const std::size_t n = static_cast<std::size_t>(values.rows) * static_cast<std::size_t>(values.cols);
    if (index >= n || n > std::numeric_limits<std::uint32_t>::max()) return false;

    // One bin per grey level 0..65536; a whole-frame order of floats costs far more than a
    // pass that counts them. Large images are counted in row shares on OpenCV's threads,
    // each into its own bins; the counts, and so the level, are the same whatever the share.
    constexpr std::uint32_t kLevels = 65537;
    const int cn = values.channels();
    const int parts = static_cast<int>(pixelShares(values.rows, values.cols));
    std::vector<std::vector<std::uint32_t>> shareCounts(static_cast<std::size_t>(parts));
    std::vector<unsigned char> wholeNumbers(static_cast<std::size_t>(parts), 1);
    cv::parallel_for_(
        cv::Range(0, parts),
        [&](const cv::Range& range) {
            for (int part = range.start; part < range.end; ++part) {
                std::vector<std::uint32_t>& counts = shareCounts[static_cast<std::size_t>(part)];
                counts.assign(kLevels, 0);
                const int first = static_cast<int>(static_cast<std::int64_t>(values.rows) * part / parts);
                const int last = static_cast<int>(static_cast<std::int64_t>(values.rows) * (part + 1) / parts);
                for (int r = first; r < last; ++r) {
                    const float* row = values.ptr<float>(r);
                    for (int c = 0; c < values.cols; ++c) {
                        const float v = row[static_cast<std::size_t>(c) * static_cast<std::size_t>(cn)];
                        std::uint32_t bin = 0;
                        if (!greyLevelBin(v, bin)) {
                            wholeNumbers[static_cast<std::size_t>(part)] = 0;
                            return;
                        }
                        ++counts[bin];
                    }
                }
            }
        },
        parts);
    for (const unsigned char whole : wholeNumbers)
        if (!whole) return false;
    std::vector<std::uint32_t>& counts = shareCounts[0];
    for (std::size_t part = 1; part < shareCounts.size(); ++part)
        for (std::uint32_t bin = 0; bin < kLevels; ++bin) counts[bin] += shareCounts[part][bin];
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
