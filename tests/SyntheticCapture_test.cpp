/*
 * Checks the synthetic gel-capture generator and its make-capture tool against the truth they
 * report. Band volumes above the background match the stated intensities in every channel, and
 * lanes and bands sit where tilt and smile put them. Noise repeats for a seed, is independent
 * between channels and pixels, and its spread follows the stored level; dark-on-light channels
 * invert only the membranes, and clipped layouts stay inside the image. The helpers take each
 * channel's bright view with lightOnDark and subtract backgroundAt, so a sum over a band's true
 * box measures only its signal. writeCapture and the tool are checked by reading their TIFFs and
 * truth.json back.
 */
#include "SyntheticCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Pi to double precision, used to turn the tilt in degrees into radians for std::tan.
const double kPi = 3.14159265358979323846;

// Signal above the background summed over a rectangle, in the channel's bright view.
double volumeAbove(const Capture& cap, std::size_t channel, int x1, int y1, int x2, int y2) {
    // The bright view makes band signal positive in either polarity, so subtracting the noise-free
    // background leaves signal plus noise; both box ends are inclusive.
    const cv::Mat view = lightOnDark(cap, channel);
    double sum = 0.0;
    for (int y = y1; y <= y2; ++y) {
        for (int x = x1; x <= x2; ++x) {
            // A ushort minus a double is computed in double, so pixels below the background count
            // negatively and noise largely cancels over the box.
            sum += view.at<ushort>(y, x) - backgroundAt(cap.plan, channel, x, y);
        }
    }
    return sum;
}

// The pointers point into cap's own vectors and stay valid only while cap lives unchanged.
std::vector<const TrueBand*> allBands(const Capture& cap) {
    std::vector<const TrueBand*> out;
    for (const TrueFrame& f : cap.frames)
        for (const TrueLane& l : f.lanes)
            for (const TrueBand& b : l.bands) out.push_back(&b);
    return out;
}

// Three channels, the first dark-on-light and the third at 0.4 gain, with a gradient, tilt, smile
// and two membranes; several tests start from it and change one thing.
CapturePlan threeChannelPlan() {
    CapturePlan s;
    s.width = 640;
    s.height = 420;
    s.channels = {Polarity::DarkOnLight, Polarity::LightOnDark, Polarity::LightOnDark};
    s.channelGain = {1.0, 1.0, 0.4};
    s.gradientX = 0.8;  // surroundings stay above 0 everywhere
    s.gradientY = -1.0;
    s.tiltDeg = 3.0;
    s.smile = 6.0;
    s.frames = layoutMembranes(s.width, s.height, 2, 5, 3);
    return s;
}

// Band signal centroid inside its true box, in the bright view of a channel.
cv::Point2d centroid(const Capture& cap, std::size_t channel, const TrueBand& b) {
    // Each pixel is weighted by its signal above the background, so the result is meaningful only
    // when the box's total s is positive, as in the noise-free tilt test.
    const cv::Mat view = lightOnDark(cap, channel);
    double sx = 0, sy = 0, s = 0;
    for (int y = b.y1; y <= b.y2; ++y) {
        for (int x = b.x1; x <= b.x2; ++x) {
            const double v = view.at<ushort>(y, x) - backgroundAt(cap.plan, channel, x, y);
            sx += v * x;
            sy += v * y;
            s += v;
        }
    }
    return {sx / s, sy / s};
}

}  // namespace

// For every case, every channel and every band, the volume in the band's true box must lie within
// 1 % of the intensity the truth states for that channel.
TEST(SyntheticCapture, VolumeInTrueBoxMatchesStatedIntensity) {
    struct Case {
        const char* name;
        CapturePlan plan;
    };
    std::vector<Case> cases;
    cases.push_back({"default", CapturePlan{}});
    cases.push_back({"three channels, gradient, tilt, smile, two membranes", threeChannelPlan()});
    {
        CapturePlan s;
        s.width = 300;
        s.height = 200;
        s.blurSigma = 2.0;
        FramePlan f;
        f.x = 10;
        f.y = 10;
        f.width = 290;  // reaches the image's right and bottom edges
        f.height = 190;
        // An intensity of 0 leaves it to the generator, as the second lane's band does; the third
        // lane and its band are placed so the true box has to be clipped.
        f.lanes = {LanePlan{60.0, 40.0, {BandPlan{30.0, 8.0, 150000.0}, BandPlan{90.5, 5.0, 40000.0}}},
                   LanePlan{150.25, 24.0, {BandPlan{60.0, 12.0, 0.0}}},
                   // Reaches past the image's right and bottom edges: clipped box.
                   LanePlan{282.0, 30.0, {BandPlan{186.0, 10.0, 90000.0}}}};
        s.frames = {f};
        cases.push_back({"explicit bands, one clipped", s});
    }
    {
        CapturePlan s = threeChannelPlan();
        s.blurSigma = 1.5;
        s.noise = 0.5;  // the faintest band still stands 7 noise sigmas clear of the 1 % limit
        s.seed = 77;
        cases.push_back({"noisy", s});
    }

    {
        CapturePlan s;
        s.channels = {Polarity::LightOnDark, Polarity::LightOnDark};
        s.channelGain = {1.0, 0.5};
        s.noise = 0.5;
        FramePlan f;
        f.width = s.width;
        f.height = s.height;
        f.lanes = automaticLanes(f, 0.0);
        // Channel 1's gain grows along the lanes, 0.6, 0.9, 1.2 and so on, while channel 0 keeps
        // 1.0 everywhere.
        for (std::size_t i = 0; i < f.lanes.size(); ++i) f.lanes[i].channelGain = {1.0, 0.6 + 0.3 * i};
        s.frames = {f};
        cases.push_back({"loading differs per lane in one channel", s});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Capture cap = generateCapture(c.plan);
        const auto bands = allBands(cap);
        ASSERT_FALSE(bands.empty());
        for (std::size_t ch = 0; ch < cap.channels.size(); ++ch) {
            for (const TrueBand* b : bands) {
                // ASSERT stops before channelIntensity is indexed by a channel it lacks.
                ASSERT_EQ(b->channelIntensity.size(), cap.channels.size());
                const double v = volumeAbove(cap, ch, b->x1, b->y1, b->x2, b->y2);
                // The tolerance is relative to each channel's own intensity, so the 0.5-gain
                // channel is held to the same 1 %.
                EXPECT_NEAR(v, b->channelIntensity[ch], 0.01 * b->channelIntensity[ch])
                    << "channel " << ch << " band at " << b->centreX << "," << b->centreY;
            }
        }
    }
}

TEST(SyntheticCapture, IntensityIsPeakTimesAreaAndGivenIntensitiesAreKept) {
    CapturePlan s;
    s.width = 300;
    s.height = 200;
    FramePlan f;
    f.width = 300;
    f.height = 200;
    f.lanes = {LanePlan{80.0, 40.0, {BandPlan{50.0, 8.0, 150000.0}, BandPlan{120.0, 6.0, 30000.0}}},
               LanePlan{200.0, 36.0, {BandPlan{80.0, 10.0, 0.0}}}};
    s.frames = {f};
    const Capture cap = generateCapture(s);
    ASSERT_EQ(cap.frames.size(), 1u);
    const auto& lanes = cap.frames[0].lanes;
    ASSERT_EQ(lanes.size(), 2u);
    ASSERT_EQ(lanes[0].bands.size(), 2u);
    // Only the Gaussian tails beyond 3 sigma lie outside the box: well under 0.1 %.
    EXPECT_NEAR(lanes[0].bands[0].intensity, 150000.0, 150.0);
    EXPECT_NEAR(lanes[0].bands[1].intensity, 30000.0, 30.0);
    // Peak times the lane width times the band height gives back the intensity: 150000 / (40 × 8)
    // = 468.75.
    EXPECT_DOUBLE_EQ(lanes[0].bands[0].peak, 150000.0 / (40.0 * 8.0));
    // A chosen intensity: the amplitude is a fraction of bandPeak between 1/4 and 1.
    const TrueBand& chosen = lanes[1].bands[0];
    EXPECT_GE(chosen.peak, 0.25 * s.bandPeak);
    EXPECT_LE(chosen.peak, s.bandPeak);
    EXPECT_NEAR(chosen.intensity, chosen.peak * 36.0 * 10.0, 1e-3 * chosen.intensity);
    // The true box: the rectangle grown by 3 sigma = 5.25 px.
    EXPECT_EQ(chosen.x1, static_cast<int>(std::floor(200.0 - 18.0 - 5.25 + 0.5)));
    // Worked through: x1 = floor(176.75 + 0.5) = 177 and x2 = ceil(223.25 − 0.5) = 223, the first
    // and last pixel centres within 176.75..223.25.
    EXPECT_EQ(chosen.x2, static_cast<int>(std::ceil(200.0 + 18.0 + 5.25 - 0.5)));
    EXPECT_EQ(chosen.y1, 70);  // 80 - 5 - 5.25 = 69.75: pixel 70 is the first it meets
    // 80 + 5 + 5.25 = 90.25, so pixel 90 is the last the box holds.
    EXPECT_EQ(chosen.y2, 90);
}

// The same plan is rendered twice, with and without lane 1's gains, so any difference comes from
// those gains alone.
TEST(SyntheticCapture, LaneGainsScaleOneChannelOnly) {
    CapturePlan s;
    s.channels = {Polarity::DarkOnLight, Polarity::LightOnDark};
    FramePlan f;
    f.width = s.width;
    f.height = s.height;
    f.numLanes = 3;
    f.bandsPerLane = 2;
    f.lanes = automaticLanes(f, 0.0);
    ASSERT_EQ(f.lanes.size(), 3u);
    f.lanes[1].channelGain = {1.0, 2.5};
    s.frames = {f};
    const Capture withGain = generateCapture(s);
    // Clearing the list, rather than setting it to ones, also checks that an empty list renders
    // lane 1 like any other lane.
    s.frames[0].lanes[1].channelGain.clear();
    const Capture plain = generateCapture(s);
    // Channel 0 and every other lane are untouched; lane 1 of channel 1 carries 2.5 times the signal.
    EXPECT_EQ(cv::countNonZero(withGain.channels[0] != plain.channels[0]), 0);
    for (std::size_t l = 0; l < 3; ++l) {
        for (const TrueBand& b : withGain.frames[0].lanes[l].bands) {
            const double ratio = volumeAbove(withGain, 1, b.x1, b.y1, b.x2, b.y2) /
                                 volumeAbove(plain, 1, b.x1, b.y1, b.x2, b.y2);
            EXPECT_NEAR(ratio, l == 1 ? 2.5 : 1.0, 1e-3) << l;
            // The truth records the gain as a plain product with the lane's intensity, exact to
            // the last bit.
            EXPECT_DOUBLE_EQ(b.channelIntensity[1], (l == 1 ? 2.5 : 1.0) * b.intensity);
        }
    }
}

TEST(SyntheticCapture, SameSeedGivesIdenticalPixelsOtherSeedOnlyOtherNoise) {
    CapturePlan s = threeChannelPlan();
    s.noise = 1.0;
    s.seed = 5;
    const Capture a = generateCapture(s);
    const Capture b = generateCapture(s);
    s.seed = 6;
    const Capture c = generateCapture(s);
    ASSERT_EQ(a.channels.size(), 3u);
    for (std::size_t ch = 0; ch < a.channels.size(); ++ch) {
        EXPECT_EQ(cv::countNonZero(a.channels[ch] != b.channels[ch]), 0) << ch;
        // With noise 1.0, more than half of the pixels change between seeds 5 and 6, so the seed
        // reaches the noise and not just a few pixels.
        EXPECT_GT(cv::countNonZero(a.channels[ch] != c.channels[ch]), a.channels[ch].total() / 2) << ch;
    }
    EXPECT_EQ(truthJson(a), truthJson(b));
    // The truth does not depend on the seed (apart from naming it).
    Capture c5 = c;
    c5.plan.seed = 5;
    EXPECT_EQ(truthJson(c5), truthJson(a));
}

// With no lanes the membrane covering the whole image is flat, so each channel holds one stored
// level and pure noise.
TEST(SyntheticCapture, NoiseIsShotLikeIndependentPerChannel) {
    CapturePlan s;
    s.width = 400;
    s.height = 300;
    s.channels = {Polarity::LightOnDark, Polarity::DarkOnLight, Polarity::LightOnDark};
    s.noise = 2.0;
    FramePlan f;
    f.width = 400;
    f.height = 300;
    f.numLanes = 0;
    s.frames = {f};
    const Capture cap = generateCapture(s);
    // Light-on-dark channels store the membrane level 2000 as it is, and the dark-on-light channel
    // stores it inverted as 65535 − 2000.
    const double stored[] = {2000.0, 65535.0 - 2000.0, 2000.0};
    std::vector<cv::Mat> centred;
    for (std::size_t ch = 0; ch < 3; ++ch) {
        cv::Scalar mean, sd;
        cv::meanStdDev(cap.channels[ch], mean, sd);
        EXPECT_NEAR(mean[0], stored[ch], 0.01 * 2.0 * std::sqrt(stored[ch])) << ch;
        // Noise 2.0 scales with the square root of the stored level: 2 × √2000 ≈ 89.4 counts, and
        // 2 × √63535 ≈ 504 for the inverted channel.
        EXPECT_NEAR(sd[0], 2.0 * std::sqrt(stored[ch]), 0.02 * 2.0 * std::sqrt(stored[ch])) << ch;
        cv::Mat d;
        // Centring and dividing by the spread makes dot / n a correlation; for 120000 pixels
        // chance alone gives about 1/√120000 ≈ 0.003, well under 0.02.
        cap.channels[ch].convertTo(d, CV_64F, 1.0, -mean[0]);
        centred.push_back(d / sd[0]);
    }
    const double n = static_cast<double>(s.width) * s.height;
    EXPECT_LT(std::abs(centred[0].dot(centred[2]) / n), 0.02);
    EXPECT_LT(std::abs(centred[0].dot(centred[1]) / n), 0.02);
    // Neighbouring pixels are independent too.
    const cv::Mat left = centred[0](cv::Rect(0, 0, s.width - 1, s.height));
    const cv::Mat right = centred[0](cv::Rect(1, 0, s.width - 1, s.height));
    EXPECT_LT(std::abs(left.dot(right) / n), 0.02);
}

TEST(SyntheticCapture, NoiseFreeBackgroundMatchesBackgroundAt) {
    CapturePlan s = threeChannelPlan();
    s.frames = layoutMembranes(s.width, s.height, 2, 0, 0);  // membranes without bands
    const Capture cap = generateCapture(s);
    for (std::size_t ch = 0; ch < cap.channels.size(); ++ch) {
        const cv::Mat view = lightOnDark(cap, ch);
        for (int y = 0; y < s.height; y += 7) {
            for (int x = 0; x < s.width; x += 5) {
                // Half a count allows only for rounding to ushort, since this capture has no
                // noise.
                ASSERT_NEAR(view.at<ushort>(y, x), backgroundAt(s, ch, x, y), 0.5) << ch << " " << x << "," << y;
                // Stored values: surroundings dark in every channel, membranes in the channel's polarity.
                bool inside = false;
                for (const TrueFrame& f : cap.frames) {
                    inside = inside || (x >= f.x1 && x <= f.x2 && y >= f.y1 && y <= f.y2);
                }
                // The gradient is zero at the image's middle, (640 − 1) / 2 = 319.5 across and
                // (420 − 1) / 2 = 209.5 down, and grows linearly from there.
                const double grad = s.gradientX * (x - 0.5 * (s.width - 1)) + s.gradientY * (y - 0.5 * (s.height - 1));
                double expected = (inside ? s.background : s.surroundings) + grad;
                // Only membrane pixels are inverted in dark-on-light channels; the surroundings
                // are stored as they are in every channel.
                if (inside && s.channels[ch] == Polarity::DarkOnLight) expected = 65535.0 - expected;
                ASSERT_NEAR(cap.channels[ch].at<ushort>(y, x), expected, 0.5) << ch << " " << x << "," << y;
            }
        }
    }
    // Membrane rectangles from the truth agree with backgroundAt's inside test.
    for (const TrueFrame& f : cap.frames) {
        const double grad = s.gradientX * (f.x1 - 0.5 * (s.width - 1)) + s.gradientY * (f.y1 - 0.5 * (s.height - 1));
        // At a frame's first column the membrane background applies and one column to the left the
        // surroundings do, so x1 is the first column inside.
        EXPECT_DOUBLE_EQ(backgroundAt(s, f.x1, f.y1), s.background + grad);
        const double gradOut =
            s.gradientX * (f.x1 - 1 - 0.5 * (s.width - 1)) + s.gradientY * (f.y1 - 0.5 * (s.height - 1));
        EXPECT_DOUBLE_EQ(backgroundAt(s, f.x1 - 1, f.y1), s.surroundings + gradOut);
    }
}

TEST(SyntheticCapture, LanesLieWhereTheTruthSays) {
    CapturePlan s;
    s.width = 720;
    s.height = 400;
    s.noise = 1.0;
    FramePlan f;
    f.width = 720;
    f.height = 400;
    f.numLanes = 6;
    f.bandsPerLane = 4;
    s.frames = {f};
    const Capture cap = generateCapture(s);
    const auto& lanes = cap.frames.at(0).lanes;
    ASSERT_EQ(lanes.size(), 6u);

    // Column profile of the signal above the background.
    std::vector<double> profile(s.width, 0.0);
    // Raw channel 0 minus the background, summed down each column, gives one profile value per
    // column for the lane checks.
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) profile[x] += cap.channels[0].at<ushort>(y, x) - backgroundAt(s, x, y);
    // The pitch is 120, so automatic lanes are centred at 60, 180, 300 and so on.
    const double pitch = 720.0 / 6;
    const double peak = *std::max_element(profile.begin(), profile.end());
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        EXPECT_DOUBLE_EQ(lanes[i].xTop, pitch * (i + 0.5));
        EXPECT_DOUBLE_EQ(lanes[i].xBottom, lanes[i].xTop);
        const int lo = static_cast<int>(lanes[i].xTop - pitch / 2), hi = static_cast<int>(lanes[i].xTop + pitch / 2);
        double s0 = 0, s1 = 0, top = 0;
        for (int x = lo; x < hi; ++x) {
            s0 += profile[x];
            s1 += profile[x] * x;
            top = std::max(top, profile[x]);
        }
        // The signal's centroid within the lane's pitch window must lie within half a pixel of
        // xTop, with pixel centres at whole numbers.
        EXPECT_NEAR(s1 / s0, lanes[i].xTop - 0.0, 0.5) << i;  // pixel centres at integers
        // Half-maximum width of the lane's profile is its width.
        int first = lo, last = hi - 1;
        while (profile[first] < top / 2) ++first;
        while (profile[last] < top / 2) --last;
        // The columns from the first to the last at half the window's maximum must span the lane's
        // width to within 2.
        EXPECT_NEAR(last - first + 1, lanes[i].width, 2.0) << i;
        // The gap to the next lane is background only.
        if (i + 1 < lanes.size()) {
            // The midpoint between two lane centres, 120 between 60 and 180, must carry under 2 %
            // of the brightest column.
            const int gap = static_cast<int>((lanes[i].xTop + lanes[i + 1].xTop) / 2);
            EXPECT_LT(std::abs(profile[gap]), 0.02 * peak) << i;
        }
    }
}

TEST(SyntheticCapture, TiltAndSmileMoveBandsAsTheTruthSays) {
    CapturePlan s;
    s.width = 600;
    s.height = 500;
    s.tiltDeg = 4.0;
    s.smile = 8.0;
    FramePlan f;
    f.x = 40;
    f.y = 30;
    f.width = 520;
    f.height = 440;
    f.numLanes = 5;
    f.bandsPerLane = 4;
    s.frames = {f};
    const Capture cap = generateCapture(s);
    const TrueFrame& tf = cap.frames.at(0);
    ASSERT_EQ(tf.lanes.size(), 5u);
    const double pitch = 520.0 / 5;
    for (std::size_t i = 0; i < tf.lanes.size(); ++i) {
        const TrueLane& l = tf.lanes[i];
        // Across the frame's height a lane moves sideways by tan 4° ≈ 0.0699 of that height.
        EXPECT_NEAR((l.xBottom - l.xTop) / (tf.y2 - tf.y1), std::tan(4.0 * kPi / 180.0), 1e-12);
        // Automatic lanes lean about the membrane's middle row.
        const double tan4 = std::tan(4.0 * kPi / 180.0);
        // 219.5 = (440 − 1) / 2 is the frame's middle row, where each lane meets its untilted
        // centre 40 + 104 × (i + 0.5).
        EXPECT_NEAR(l.xTop + 219.5 * tan4, 40 + pitch * (i + 0.5), 1e-9);
        // d runs from −1 to 1 across the membrane; lane 0 gives (52 − 260) / 260 = −0.8.
        const double d = (pitch * (i + 0.5) - 260.0) / 260.0;
        ASSERT_EQ(l.bands.size(), 4u);
        for (std::size_t j = 0; j < l.bands.size(); ++j) {
            const TrueBand& b = l.bands[j];
            // Row: automatic row plus the smile; column: on the lane's centre line.
            const double spacing = 0.8 * 440 / 4;
            // For lane 0, band 0: 30 + 52.8 + 44 + 8 × 0.64 = 131.92; the smile adds 5.12 rows
            // there and none in the middle lane.
            EXPECT_NEAR(b.centreY, 30 + 0.12 * 440 + spacing * (j + 0.5) + 8.0 * d * d, 1e-9);
            EXPECT_NEAR(b.centreX, l.xTop + (b.centreY - tf.y1) * (l.xBottom - l.xTop) / (tf.y2 - tf.y1), 1e-9);
            const cv::Point2d c = centroid(cap, 0, b);
            // A 0.3-pixel tolerance is possible because this capture has no noise.
            EXPECT_NEAR(c.x, b.centreX, 0.3) << i << "," << j;
            EXPECT_NEAR(c.y, b.centreY, 0.3) << i << "," << j;
        }
    }
    // Edge lanes run lower than the middle one.
    EXPECT_GT(tf.lanes[0].bands[0].centreY, tf.lanes[2].bands[0].centreY + 4.0);
    // Lane 4 has d = (468 − 260) / 260 = 0.8, so it drops the same 5.12 rows as lane 0, more than
    // the 4 checked.
    EXPECT_GT(tf.lanes[4].bands[0].centreY, tf.lanes[2].bands[0].centreY + 4.0);
}

TEST(SyntheticCapture, DarkOnLightChannelsShowBandsDarkerAndSurroundingsStayDark) {
    CapturePlan s;
    s.channels = {Polarity::DarkOnLight, Polarity::LightOnDark};
    s.frames = layoutMembranes(s.width, s.height, 1, 4, 3);
    const Capture cap = generateCapture(s);
    const TrueFrame& f = cap.frames.at(0);
    const TrueBand& b = f.lanes.at(1).bands.at(1);
    const int bx = static_cast<int>(std::lround(b.centreX)), by = static_cast<int>(std::lround(b.centreY));
    const int mx = (f.x1 + f.x2) / 2, my = f.y1 + 3;  // membrane above the first bands
    const cv::Mat& dark = cap.channels[0];
    const cv::Mat& light = cap.channels[1];
    // On the membrane the dark-on-light channel stores the inverted level, and the light-on-dark
    // channel the plain one.
    EXPECT_EQ(dark.at<ushort>(my, mx), 65535 - 2000);
    EXPECT_EQ(light.at<ushort>(my, mx), 2000);
    EXPECT_LT(dark.at<ushort>(by, bx), 65535 - 2000 - 0.9 * b.peak);
    EXPECT_GT(light.at<ushort>(by, bx), 2000 + 0.9 * b.peak);
    // The surroundings are darker than the membrane in both channels.
    EXPECT_EQ(dark.at<ushort>(0, 0), 500);
    EXPECT_EQ(light.at<ushort>(0, 0), 500);
    // On the membrane the dark channel is the light one inverted.
    const cv::Rect membrane(f.x1, f.y1, f.x2 - f.x1 + 1, f.y2 - f.y1 + 1);
    cv::Mat diff;
    // With equal gains the two channels carry the same signal, so the inverted dark channel
    // differs from the light one only by rounding.
    cv::absdiff(lightOnDark(cap, 0)(membrane), light(membrane), diff);
    double maxDiff = 0;
    cv::minMaxLoc(diff, nullptr, &maxDiff);
    EXPECT_LE(maxDiff, 1.0);
}

TEST(SyntheticCapture, EverythingStaysInsideTheImage) {
    CapturePlan s;
    s.width = 300;
    s.height = 240;
    s.tiltDeg = 25.0;
    s.smile = 20.0;
    s.noise = 1.0;
    FramePlan f;  // membrane reaching past the image on the left and the bottom
    f.x = -60;
    f.y = 60;
    f.width = 330;
    f.height = 250;
    f.numLanes = 7;
    f.bandsPerLane = 6;
    FramePlan g;  // above it: a lane centred right of the image and a band below it
    g.x = 100;
    g.y = 0;
    g.width = 80;
    g.height = 50;
    g.lanes = {LanePlan{250.0, 30.0, {BandPlan{20.0, 8.0, 0.0}}},
               LanePlan{40.0, 30.0, {BandPlan{20.0, 8.0, 0.0}, BandPlan{600.0, 8.0, 0.0}}}};
    s.frames = {f, g};
    const Capture cap = generateCapture(s);
    ASSERT_EQ(cap.frames.size(), 2u);
    // The frame from −60 with width 330 is cut to columns 0..269, and its bottom at 60 + 250 = 310
    // is cut to row 239.
    EXPECT_EQ(cap.frames[0].x1, 0);
    EXPECT_EQ(cap.frames[0].y1, 60);
    EXPECT_EQ(cap.frames[0].x2, 269);
    EXPECT_EQ(cap.frames[0].y2, 239);
    std::size_t count = 0;
    for (const TrueFrame& tf : cap.frames) {
        EXPECT_LE(0, tf.x1);
        EXPECT_LE(tf.x1, tf.x2);
        EXPECT_LT(tf.x2, s.width);
        EXPECT_LE(0, tf.y1);
        EXPECT_LE(tf.y1, tf.y2);
        EXPECT_LT(tf.y2, s.height);
        for (const TrueLane& l : tf.lanes) {
            for (const TrueBand& b : l.bands) {
                ++count;
                EXPECT_LE(0, b.x1);
                EXPECT_LE(b.x1, b.x2);
                EXPECT_LT(b.x2, s.width);
                EXPECT_LE(0, b.y1);
                EXPECT_LE(b.y1, b.y2);
                EXPECT_LT(b.y2, s.height);
                // Clipped bands still hold exactly what lies inside the image.
                EXPECT_NEAR(volumeAbove(cap, 0, b.x1, b.y1, b.x2, b.y2), b.intensity,
                            0.01 * b.intensity + 2000.0);
            }
        }
    }
    // The band below the image and the one right of it are dropped; lanes stay, left to right.
    ASSERT_EQ(cap.frames[1].lanes.size(), 2u);
    // Lanes are ordered by position, so lanes[0] is the plan's lane at 40, keeping only its band
    // at row 20, and lanes[1] is the one at 250, whose band falls outside.
    EXPECT_EQ(cap.frames[1].lanes[0].bands.size(), 1u);
    EXPECT_TRUE(cap.frames[1].lanes[1].bands.empty());
    EXPECT_GT(count, 20u);
}

TEST(SyntheticCapture, AutomaticLayoutsAreRealisticGels) {
    struct Case {
        int width, height, lanes, bands;
    };
    const Case cases[] = {{600, 400, 4, 3}, {2000, 1500, 12, 8}, {800, 600, 8, 5}, {320, 900, 2, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lanes) + " lanes, " + std::to_string(c.bands) + " bands");
        CapturePlan s;
        s.width = c.width;
        s.height = c.height;
        FramePlan f;
        f.width = c.width;
        f.height = c.height;
        f.numLanes = c.lanes;
        f.bandsPerLane = c.bands;
        s.frames = {f};
        const Capture cap = generateCapture(s);
        const auto& lanes = cap.frames.at(0).lanes;
        ASSERT_EQ(lanes.size(), static_cast<std::size_t>(c.lanes));
        const double pitch = static_cast<double>(c.width) / c.lanes;
        double lo = 1e300, hi = 0;
        for (std::size_t i = 0; i < lanes.size(); ++i) {
            // Lane widths lie between 60 % and 70 % of the pitch in every layout.
            const double ratio = lanes[i].width / pitch;
            EXPECT_GE(ratio, 0.6);
            EXPECT_LE(ratio, 0.7);
            if (i > 0) {
                EXPECT_NEAR(lanes[i].xTop - lanes[i - 1].xTop, pitch, 1e-9);
            }
            ASSERT_EQ(lanes[i].bands.size(), static_cast<std::size_t>(c.bands));
            for (std::size_t j = 0; j < lanes[i].bands.size(); ++j) {
                const TrueBand& b = lanes[i].bands[j];
                lo = std::min(lo, b.intensity);
                hi = std::max(hi, b.intensity);
                EXPECT_GE(b.height, 3.0);
                if (j > 0) {
                    const TrueBand& a = lanes[i].bands[j - 1];
                    // Band centres lie at least three band heights apart, and their true boxes do
                    // not touch.
                    EXPECT_GE(b.centreY - a.centreY, 3.0 * b.height);
                    EXPECT_GT(b.y1, a.y2);  // true boxes apart
                    // Neighbouring bands, down a lane and across lanes at the same index, never
                    // share a peak.
                    EXPECT_NE(a.peak, b.peak);
                }
                if (i > 0) {
                    EXPECT_NE(lanes[i - 1].bands[j].peak, b.peak);
                }
            }
        }
        if (c.bands * c.lanes >= 5) {
            // Peaks run from 1/4 to the whole bandPeak, so the brightest over the faintest is 4;
            // every case here has at least 5 bands.
            EXPECT_NEAR(hi / lo, 4.0, 0.01);
        }
    }
}

// Each case changes one thing in a default plan, and generateCapture must throw
// std::invalid_argument for it.
TEST(SyntheticCapture, RejectsPlansItCannotRender) {
    struct Case {
        const char* name;
        void (*change)(CapturePlan&);
    };
    const Case cases[] = {
        {"zero width", [](CapturePlan& s) { s.width = 0; }},
        {"negative height", [](CapturePlan& s) { s.height = -3; }},
        {"no channels", [](CapturePlan& s) { s.channels.clear(); }},
        {"gain list too short", [](CapturePlan& s) { s.channels.resize(2); s.channelGain = {1.0}; }},
        {"negative blur", [](CapturePlan& s) { s.blurSigma = -1.0; }},
        {"NaN background", [](CapturePlan& s) { s.background = std::nan(""); }},
        {"negative noise", [](CapturePlan& s) { s.noise = -1.0; }},
        {"empty membrane", [](CapturePlan& s) { s.frames = {FramePlan{}}; }},
        {"lane gain list too long", [](CapturePlan& s) {
             FramePlan f;
             f.width = 10;
             f.height = 10;
             // Two gains on one lane, which the case expects to be more than the plan has
             // channels.
             f.lanes = {LanePlan{5.0, 4.0, {}, {1.0, 2.0}}};
             s.frames = {f};
         }},
        {"membrane outside", [](CapturePlan& s) {
             FramePlan f;
             f.x = s.width;
             f.width = 10;
             f.height = 10;
             s.frames = {f};
         }},
        {"infinite band row", [](CapturePlan& s) {
             FramePlan f;
             f.width = 10;
             f.height = 10;
             // HUGE_VAL as the band row checks that non-finite positions are refused, not just
             // non-finite backgrounds.
             f.lanes = {LanePlan{5.0, 4.0, {BandPlan{HUGE_VAL, 2.0, 0.0}}}};
             s.frames = {f};
         }},
    };
    for (const Case& c : cases) {
        CapturePlan s;
        c.change(s);
        EXPECT_THROW(generateCapture(s), std::invalid_argument) << c.name;
    }
}

TEST(SyntheticCapture, WriteCaptureWritesChannelsAndTruth) {
    TempDir dir;
    const Capture cap = generateCapture(threeChannelPlan());
    const std::string out = dir.path() + "/capture";
    writeCapture(cap, out);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // The directory holds exactly one TIFF per channel and truth.json, nothing else.
    EXPECT_EQ(names, (std::vector<std::string>{"ch0.tif", "ch1.tif", "ch2.tif", "truth.json"}));
    for (std::size_t c = 0; c < 3; ++c) {
        const cv::Mat back = readUnchanged(out + "/ch" + std::to_string(c) + ".tif");
        ASSERT_EQ(back.type(), CV_16UC1);
        // Reading back unchanged must give the stored 16-bit pixels exactly.
        EXPECT_EQ(cv::countNonZero(back != cap.channels[c]), 0) << c;
    }

    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(fileBytes(out + "/truth.json"));
    ASSERT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
    EXPECT_EQ(root["width"].asInt(), 640);
    EXPECT_EQ(root["channels"][0]["polarity"].asString(), "dark-on-light");
    EXPECT_EQ(root["channels"][1]["polarity"].asString(), "light-on-dark");
    EXPECT_EQ(root["channels"][2]["file"].asString(), "ch2.tif");
    EXPECT_DOUBLE_EQ(root["channels"][2]["gain"].asDouble(), 0.4);
    ASSERT_EQ(root["frames"].size(), cap.frames.size());
    for (Json::ArrayIndex fi = 0; fi < root["frames"].size(); ++fi) {
        const Json::Value& fj = root["frames"][fi];
        EXPECT_EQ(fj["x1"].asInt(), cap.frames[fi].x1);
        EXPECT_EQ(fj["y2"].asInt(), cap.frames[fi].y2);
        ASSERT_EQ(fj["lanes"].size(), cap.frames[fi].lanes.size());
        for (Json::ArrayIndex li = 0; li < fj["lanes"].size(); ++li) {
            const TrueLane& l = cap.frames[fi].lanes[li];
            EXPECT_DOUBLE_EQ(fj["lanes"][li]["xBottom"].asDouble(), l.xBottom);
            ASSERT_EQ(fj["lanes"][li]["bands"].size(), l.bands.size());
            for (Json::ArrayIndex bi = 0; bi < l.bands.size(); ++bi) {
                const Json::Value& bj = fj["lanes"][li]["bands"][bi];
                EXPECT_DOUBLE_EQ(bj["intensity"].asDouble(), l.bands[bi].intensity);
                EXPECT_DOUBLE_EQ(bj["channelIntensity"][2].asDouble(), l.bands[bi].channelIntensity[2]);
                EXPECT_EQ(bj["x2"].asInt(), l.bands[bi].x2);
            }
        }
    }
}

namespace {

int runTool(const std::string& args, const std::string& output) {
    // Standard output and error both go to the given file, so a failure message can be printed
    // from it.
    const std::string command = std::string(ZUVEDO_BINARY_DIR) + "/make-capture " + args + " >" + output + " 2>&1";
    const int status = std::system(command.c_str());
    // The exit code when the tool ended normally; −1 when it did not, for example when it was
    // killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(MakeCapture, WritesACaptureWhoseFilesMatchTheirTruth) {
    TempDir dir;
    const std::string out = dir.path() + "/cap";
    ASSERT_EQ(runTool(out + " --channels 2 --lanes 3 --bands 2 --width 320 --height 240 --noise 0.5 "
                            "--tilt 2 --smile 4 --membranes 2 --seed 9",
                      dir.file("log.txt")),
              0)
        << fileBytes(dir.file("log.txt"));
    const std::string log = fileBytes(dir.file("log.txt"));
    EXPECT_NE(log.find("320x240"), std::string::npos) << log;
    // Two membranes of 3 lanes give 6 lanes, and 2 bands each give 12 bands.
    EXPECT_NE(log.find("6 lanes, 12 bands"), std::string::npos) << log;

    Json::Value truth;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(fileBytes(out + "/truth.json"));
    ASSERT_TRUE(Json::parseFromStream(builder, in, &truth, &errors)) << errors;
    EXPECT_EQ(truth["seed"].asUInt64(), 9u);
    EXPECT_DOUBLE_EQ(truth["tiltDeg"].asDouble(), 2.0);
    ASSERT_EQ(truth["channels"].size(), 2u);
    EXPECT_EQ(truth["channels"][0]["polarity"].asString(), "dark-on-light");
    EXPECT_EQ(truth["channels"][1]["polarity"].asString(), "light-on-dark");
    ASSERT_EQ(truth["frames"].size(), 2u);

    // The background as truth.json describes it, written out here independently.
    const double W = truth["width"].asDouble(), H = truth["height"].asDouble();
    // Uses only truth.json's fields, the membrane level and gradients, so it holds where bands
    // lie, inside membranes.
    auto background = [&](int x, int y) {
        return truth["background"].asDouble() + truth["gradientX"].asDouble() * (x - (W - 1) / 2) +
               truth["gradientY"].asDouble() * (y - (H - 1) / 2);
    };
    std::size_t bands = 0;
    for (Json::ArrayIndex c = 0; c < 2; ++c) {
        const cv::Mat img = readUnchanged(out + "/" + truth["channels"][c]["file"].asString());
        ASSERT_EQ(img.type(), CV_16UC1);
        ASSERT_EQ(img.cols, 320);
        const bool dark = truth["channels"][c]["polarity"].asString() == "dark-on-light";
        // The membranes are lighter than their surroundings in every channel.
        const Json::Value& f0 = truth["frames"][0];
        // A membrane pixel must stand more than 500 counts above the corner pixel in dark-on-light
        // and light-on-dark channels alike.
        EXPECT_GT(img.at<ushort>(f0["y1"].asInt() + 2, f0["x1"].asInt() + 2), img.at<ushort>(1, 1) + 500) << c;
        for (const Json::Value& f : truth["frames"]) {
            for (const Json::Value& l : f["lanes"]) {
                for (const Json::Value& b : l["bands"]) {
                    double sum = 0.0;
                    for (int y = b["y1"].asInt(); y <= b["y2"].asInt(); ++y) {
                        for (int x = b["x1"].asInt(); x <= b["x2"].asInt(); ++x) {
                            const double v = img.at<ushort>(y, x);
                            // Dark-on-light pixels are inverted first, so the sum is the band's
                            // signal in either polarity.
                            sum += (dark ? 65535.0 - v : v) - background(x, y);
                        }
                    }
                    const double expected = b["channelIntensity"][c].asDouble();
                    EXPECT_NEAR(sum, expected, 0.01 * expected) << c;
                    ++bands;
                }
            }
        }
    }
    // 12 bands counted in each of the 2 channels.
    EXPECT_EQ(bands, 24u);
}

TEST(MakeCapture, ExplainsItselfAndRejectsBadArguments) {
    TempDir dir;
    EXPECT_EQ(runTool("--help", dir.file("help.txt")), 0);
    // rfind with position 0 only matches at the start, so the help text must begin with the usage
    // line.
    EXPECT_EQ(fileBytes(dir.file("help.txt")).rfind("usage: make-capture", 0), 0u);
    const std::string x = dir.path() + "/X";
    const std::string bad[] = {"",           "--lanes 3",          x + " --lanes",  x + " --lanes three",
                               x + " --width 0", x + " --noise -1", x + " --bogus 1", x + " " + dir.path() + "/Y",
                               x + " --seed -4", x + " --tilt nan"};
    for (const std::string& args : bad) {
        // Every bad argument list must exit with status 2 and print the usage.
        EXPECT_EQ(runTool(args, dir.file("err.txt")), 2) << args;
        EXPECT_NE(fileBytes(dir.file("err.txt")).find("usage: make-capture"), std::string::npos) << args;
    }
    // None of the rejected runs may have created the capture directory X.
    EXPECT_FALSE(fs::exists(x));
}
