/*
 * Generates synthetic 16-bit gel captures from a plan and records their exact truth alongside
 * them. generateCapture validates the plan and builds a noiseless background of membranes and
 * surroundings with a linear gradient. Each band of each lane, given or laid out by
 * automaticLanes, becomes a separable footprint of blurred-box pixel weights, and its truth box
 * and integrated intensity are recorded at the same time. Each channel then sums the footprints,
 * applies its gain, inverts membranes for dark-on-light channels and adds seeded shot noise before
 * rounding to 16 bits. backgroundAt, onMembrane and lightOnDark give tests the generator's own
 * background and light-on-dark view, and truthJson and writeCapture store ch<c>.tif files beside
 * truth.json.
 */
#include "SyntheticCapture.h"

#include "TestSupport.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kInvSqrt2 = 0.70710678118654752440;
constexpr double kInvSqrt2Pi = 0.39894228040143267794;
// Largest width or height validate accepts; at that size one 64-bit background matrix holds 9e8
// values.
constexpr int kMaxSide = 30000;

// Small, well-mixed and identical everywhere, unlike the standard distributions
// (Steele, Lea & Flood 2014).
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    // Each call advances the state by a fixed increment and mixes it with two xor-shift-multiply
    // rounds, so a seed gives the same sequence on every platform.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in (0, 1]: never 0, so its logarithm is finite.
    double uniformOpenZero() { return static_cast<double>((next() >> 11) + 1) * 0x1.0p-53; }

private:
    std::uint64_t state_;
};

// Standard normal pairs by the Box-Muller transform (Box & Muller 1958).
class Gaussian {
public:
    explicit Gaussian(std::uint64_t seed) : rng_(seed) {}
    // One transform of two uniforms gives two independent normals: the cosine one is returned and
    // the sine one is kept for the next call, so draws come in pairs from one stream.
    double next() {
        if (haveSpare_) {
            haveSpare_ = false;
            return spare_;
        }
        // uniformOpenZero never returns 0, so the logarithm stays finite; a draw of exactly 1
        // gives radius 0.
        const double r = std::sqrt(-2.0 * std::log(rng_.uniformOpenZero()));
        const double phi = 2.0 * kPi * rng_.uniformOpenZero();
        spare_ = r * std::sin(phi);
        haveSpare_ = true;
        return r * std::cos(phi);
    }

private:
    SplitMix64 rng_;
    double spare_ = 0.0;
    bool haveSpare_ = false;
};

// Antiderivative of the standard normal CDF: G'(u) = Phi(u).
double integratedPhi(double u) {
    // G(0) = 1 / sqrt(2 pi) ≈ 0.3989; G(u) approaches u for large u and 0 for very negative u.
    // Differences of G at pixel edges therefore give areas under a blurred step.
    return u * 0.5 * std::erfc(-u * kInvSqrt2) + kInvSqrt2Pi * std::exp(-0.5 * u * u);
}

// Share of pixel i (covering [i - 0.5, i + 0.5]) under the interval [a, b] blurred by a
// Gaussian of sigma: the exact area integral, so weights of all pixels sum to b - a.
double pixelWeight(int i, double a, double b, double sigma) {
    const double lo = i - 0.5, hi = i + 0.5;
    // With no blur the weight is the overlap length: for i = 2, a = 1.7 and b = 4 it is 2.5 - 1.7
    // = 0.8.
    if (sigma <= 0.0) return std::max(0.0, std::min(hi, b) - std::max(lo, a));
    // F is an antiderivative of Phi((t - a) / sigma) - Phi((t - b) / sigma), which is the box [a,
    // b] blurred by the Gaussian. F(hi) - F(lo) is therefore the pixel's exact share.
    auto F = [&](double t) {
        return sigma * (integratedPhi((t - a) / sigma) - integratedPhi((t - b) / sigma));
    };
    // The exact value is never negative; the clamp removes rounding residue far in the tails.
    return std::max(0.0, F(hi) - F(lo));
}

// Pixels whose area meets [a, b]: the first and last index (may be empty: first > last).
void pixelSpan(double a, double b, int& first, int& last) {
    // Pixel i covers [i - 0.5, i + 0.5]. So a = 1.7 gives first = floor(2.2) = 2, and b = 4 gives
    // last = ceil(3.5) = 4. A zero-length interval on a pixel edge, a = b = 2.5, gives first 3 and
    // last 2, which is empty.
    first = static_cast<int>(std::floor(a + 0.5));
    last = static_cast<int>(std::ceil(b - 0.5));
}

// Amplitude factors of chosen intensities: five levels from 1/4 to 1.
double chosenFactor(std::size_t lane, std::size_t band) {
    // Stepping a lane adds 7 and stepping a band adds 3 (mod 5), so neighbours never share a
    // level. Lane 1, band 2 gives 13 % 5 = 3 and 0.25 + 0.75 * 3 / 4 = 0.8125; the levels are
    // 0.25, 0.4375, 0.625, 0.8125 and 1.
    const std::size_t k = (lane * 7 + band * 3) % 5;
    return 0.25 + 0.75 * static_cast<double>(k) / 4.0;
}

// Rejects a bad plan with std::invalid_argument, and a message naming the fault, before anything
// is allocated or drawn.
void validate(const CapturePlan& plan) {
    if (plan.width <= 0 || plan.height <= 0 || plan.width > kMaxSide || plan.height > kMaxSide) {
        throw std::invalid_argument("generateCapture: image size out of range");
    }
    if (plan.channels.empty()) throw std::invalid_argument("generateCapture: no channels");
    if (!plan.channelGain.empty() && plan.channelGain.size() != plan.channels.size()) {
        throw std::invalid_argument("generateCapture: channelGain needs one entry per channel");
    }
    for (double g : plan.channelGain) {
        if (!std::isfinite(g)) throw std::invalid_argument("generateCapture: gain not finite");
    }
    if (!std::isfinite(plan.blurSigma) || plan.blurSigma < 0.0) {
        throw std::invalid_argument("generateCapture: blur sigma must be finite and >= 0");
    }
    const double numbers[] = {plan.background, plan.gradientX, plan.gradientY, plan.surroundings,
                              plan.noise,      plan.tiltDeg,   plan.smile,     plan.bandPeak};
    for (double v : numbers) {
        if (!std::isfinite(v)) throw std::invalid_argument("generateCapture: value not finite");
    }
    if (plan.noise < 0.0) throw std::invalid_argument("generateCapture: negative noise");
    // Refusing 60 degrees or more keeps tan(tilt) below about 1.73, and with it the lane's
    // sideways drift per row.
    if (std::abs(plan.tiltDeg) >= 60.0) throw std::invalid_argument("generateCapture: tilt too large");
    // A frame may stick out of the image but must overlap it. generateCapture clips each frame to
    // the image and fills the clipped rectangle, which must then hold at least one pixel.
    for (const FramePlan& f : effectiveFrames(plan)) {
        if (f.width <= 0 || f.height <= 0) {
            throw std::invalid_argument("generateCapture: membrane of zero or negative size");
        }
        if (f.x >= plan.width || f.y >= plan.height || f.x + f.width <= 0 || f.y + f.height <= 0) {
            throw std::invalid_argument("generateCapture: membrane wholly outside the image");
        }
        // Counts matter only for automatic layout; listed lanes are used as given.
        if (f.lanes.empty() && (f.numLanes < 0 || f.bandsPerLane < 0)) {
            throw std::invalid_argument("generateCapture: negative lane or band count");
        }
        for (const LanePlan& lane : f.lanes) {
            if (!std::isfinite(lane.centre) || !std::isfinite(lane.width) || lane.width < 0.0) {
                throw std::invalid_argument("generateCapture: bad lane");
            }
            if (!lane.channelGain.empty() && lane.channelGain.size() != plan.channels.size()) {
                throw std::invalid_argument("generateCapture: lane channelGain needs one entry per channel");
            }
            for (double g : lane.channelGain) {
                if (!std::isfinite(g)) throw std::invalid_argument("generateCapture: gain not finite");
            }
            for (const BandPlan& b : lane.bands) {
                if (!std::isfinite(b.row) || !std::isfinite(b.height) || b.height < 0.0 ||
                    !std::isfinite(b.intensity)) {
                    throw std::invalid_argument("generateCapture: bad band");
                }
            }
        }
    }
}

}  // namespace

// Lanes lean about the membrane's middle row, so tilt moves them least where it counts.
std::vector<LanePlan> automaticLanes(const FramePlan& f, double tiltDeg) {
    const double tanTilt = std::tan(tiltDeg * kPi / 180.0);
    std::vector<LanePlan> lanes;
    // Zero lanes give an empty list, so such a frame carries no bands.
    if (f.numLanes <= 0) return lanes;
    // Example: a frame 120 wide with 6 lanes has pitch 20. Lane i is centred at 20 * i + 10 on the
    // middle row and is 13 pixels wide.
    const double pitch = static_cast<double>(f.width) / f.numLanes;
    // Bands fill rows 0.12 to 0.92 of the height. With height 200 and 4 bands the spacing is 40
    // and the band height 40 / 5 = 8 (clamped to 3..16). Rows are 24 + 40 * (j + 0.5): 44, 84, 124
    // and 164.
    const double spacing = f.bandsPerLane > 0 ? 0.80 * f.height / f.bandsPerLane : 0.0;
    const double bandHeight = std::min(16.0, std::max(3.0, spacing / 5.0));
    for (int i = 0; i < f.numLanes; ++i) {
        LanePlan lane;
        // generateCapture's centreAt adds (y - f.y) * tan(tilt) back, so this shift cancels
        // exactly on the middle row.
        lane.centre = pitch * (i + 0.5) - 0.5 * (f.height - 1) * tanTilt;
        lane.width = 0.65 * pitch;
        for (int j = 0; j < f.bandsPerLane; ++j) {
            BandPlan band;
            band.row = 0.12 * f.height + spacing * (j + 0.5);
            band.height = bandHeight;
            lane.bands.push_back(band);
        }
        lanes.push_back(lane);
    }
    return lanes;
}

namespace {

// Frame f holds [f.x - 0.5, f.x + width - 0.5) by [f.y - 0.5, f.y + height - 0.5). At integer
// coordinates that is f.x <= x <= f.x + width - 1, the same pixels the background fill covers.
bool insideAnyFrame(const std::vector<FramePlan>& frames, double x, double y) {
    for (const FramePlan& f : frames) {
        if (x >= f.x - 0.5 && x < f.x + f.width - 0.5 && y >= f.y - 0.5 && y < f.y + f.height - 0.5) {
            return true;
        }
    }
    return false;
}

double gain(const CapturePlan& plan, std::size_t channel) {
    // Without a gain list every channel has gain 1.
    return plan.channelGain.empty() ? 1.0 : plan.channelGain[channel];
}

// The seed depends only on the plan seed and the channel index. Adding a channel therefore leaves
// the noise of the earlier ones unchanged.
std::uint64_t channelSeed(std::uint64_t seed, std::size_t channel) {
    SplitMix64 mix(seed ^ (0xD1B54A32D192ED03ull * (channel + 1)));
    return mix.next();
}

}  // namespace

// A plan without frames counts as one frame of the image's size, its other fields at FramePlan's
// defaults. validate and generateCapture both see frames through this.
std::vector<FramePlan> effectiveFrames(const CapturePlan& plan) {
    if (!plan.frames.empty()) return plan.frames;
    FramePlan whole;
    whole.width = plan.width;
    whole.height = plan.height;
    return {whole};
}

// Example: 400 x 300 with 2 membranes gives margin round(0.06 * 300) = 18, inner 400 - 36 - 18 =
// 346 and each 173. The frames start at x = 18 and 209, y = 18, and are 173 wide and 264 high.
// Integer division leaves any remainder at the right edge.
std::vector<FramePlan> layoutMembranes(int width, int height, int count, int numLanes,
                                       int bandsPerLane) {
    std::vector<FramePlan> frames;
    if (count <= 0 || width <= 0 || height <= 0) return frames;
    const int margin = std::max(4, static_cast<int>(std::lround(0.06 * std::min(width, height))));
    const int inner = width - 2 * margin - (count - 1) * margin;
    const int each = inner / count;
    if (each <= 0 || height - 2 * margin <= 0) {
        throw std::invalid_argument("layoutMembranes: image too small for the membranes");
    }
    for (int k = 0; k < count; ++k) {
        FramePlan f;
        f.x = margin + k * (each + margin);
        f.y = margin;
        f.width = each;
        f.height = height - 2 * margin;
        f.numLanes = numLanes;
        f.bandsPerLane = bandsPerLane;
        frames.push_back(f);
    }
    return frames;
}

// Without copying the frames: tests call this for every pixel of a box.
bool onMembrane(const CapturePlan& plan, double x, double y) {
    // With no frames, every point of the image's pixel area counts as membrane.
    if (plan.frames.empty()) {
        return x >= -0.5 && x < plan.width - 0.5 && y >= -0.5 && y < plan.height - 0.5;
    }
    return insideAnyFrame(plan.frames, x, y);
}

// Noiseless background in the light-on-dark view, without band signal. It is the membrane or
// surroundings level plus the gradient measured from the image centre, as generateCapture builds
// it.
double backgroundAt(const CapturePlan& plan, double x, double y) {
    const double level = onMembrane(plan, x, y) ? plan.background : plan.surroundings;
    return level + plan.gradientX * (x - 0.5 * (plan.width - 1)) +
           plan.gradientY * (y - 0.5 * (plan.height - 1));
}

// Matches what lightOnDark returns. A dark-on-light channel stores membranes inverted and
// surroundings as they are. Inverting the whole channel leaves membranes at the level and turns
// the surroundings into 65535 - level.
double backgroundAt(const CapturePlan& plan, std::size_t channel, double x, double y) {
    const double level = backgroundAt(plan, x, y);
    if (plan.channels.at(channel) == Polarity::LightOnDark) return level;
    return onMembrane(plan, x, y) ? level : 65535.0 - level;
}

Capture generateCapture(const CapturePlan& plan) {
    validate(plan);
    Capture capture;
    capture.plan = plan;
    const int W = plan.width, H = plan.height;
    const double sigma = plan.blurSigma;
    const double tanTilt = std::tan(plan.tiltDeg * kPi / 180.0);
    const std::vector<FramePlan> frames = effectiveFrames(plan);

    // Background (light-on-dark view, no noise).
    cv::Mat background(H, W, CV_64FC1, cv::Scalar(plan.surroundings));
    for (const FramePlan& f : frames) {
        const int x1 = std::max(0, f.x), y1 = std::max(0, f.y);
        const int x2 = std::min(W - 1, f.x + f.width - 1), y2 = std::min(H - 1, f.y + f.height - 1);
        // The rectangle is the frame clipped to the image; validate has made sure it is not empty.
        background(cv::Rect(x1, y1, x2 - x1 + 1, y2 - y1 + 1)).setTo(cv::Scalar(plan.background));
    }
    // The gradient is zero at the centre, e.g. x = 199.5 for W = 400. Because of this it tilts the
    // levels without changing their mean over the image.
    const double cx = 0.5 * (W - 1), cy = 0.5 * (H - 1);
    if (plan.gradientX != 0.0 || plan.gradientY != 0.0) {
        for (int y = 0; y < H; ++y) {
            double* row = background.ptr<double>(y);
            const double dy = plan.gradientY * (y - cy);
            for (int x = 0; x < W; ++x) row[x] += plan.gradientX * (x - cx) + dy;
        }
    }

    // Band footprints and their truth; rendered per channel below.
    struct Splat {
        // A band adds peak * wx[i] * wy[j] at pixel (x1 + i, y1 + j); laneGain scales the peak per
        // channel.
        int x1 = 0, y1 = 0;
        std::vector<double> wx, wy;
        double peak = 0.0;
        std::vector<double> laneGain;
    };
    std::vector<Splat> splats;
    bool laneGains = false;
    for (const FramePlan& f : frames) {
        TrueFrame tf;
        // Truth coordinates are the frame clipped to the image, inclusive at both ends.
        tf.x1 = std::max(0, f.x);
        tf.y1 = std::max(0, f.y);
        tf.x2 = std::min(W - 1, f.x + f.width - 1);
        tf.y2 = std::min(H - 1, f.y + f.height - 1);
        const std::vector<LanePlan> lanes = f.lanes.empty() ? automaticLanes(f, plan.tiltDeg) : f.lanes;
        const double halfWidth = 0.5 * f.width;
        const double middleRow = 0.5 * (f.height - 1);
        for (std::size_t li = 0; li < lanes.size(); ++li) {
            const LanePlan& lane = lanes[li];
            const double top = f.x + lane.centre;
            // Lane centre on image row y: it starts at the frame's x plus lane.centre on the
            // frame's first row and moves tan(tilt) pixels per row.
            auto centreAt = [&](double y) { return top + (y - f.y) * tanTilt; };
            TrueLane tl;
            tl.xTop = centreAt(tf.y1);
            tl.xBottom = centreAt(tf.y2);
            tl.width = lane.width;
            // d is the lane's middle-row centre relative to the frame's middle, in half-widths.
            // With width 120, a lane at 10 gives d = -50 / 60 ≈ -0.833, and smile 6 moves its
            // bands 6 * 0.694 ≈ 4.2 rows down. A centred lane does not move.
            const double d = (lane.centre + middleRow * tanTilt - halfWidth) / halfWidth;
            const double smileOffset = plan.smile * d * d;
            laneGains = laneGains || !lane.channelGain.empty();
            for (std::size_t bi = 0; bi < lane.bands.size(); ++bi) {
                const BandPlan& b = lane.bands[bi];
                const double area = lane.width * b.height;
                // A given intensity is the band's total before blur. Otherwise it is bandPeak
                // times the chosen factor times the box area, which makes the peak bandPeak *
                // factor.
                const double intensity =
                    b.intensity != 0.0 ? b.intensity : plan.bandPeak * chosenFactor(li, bi) * area;
                // A band of zero area gets peak 0 instead of a division by zero.
                const double peak = area > 0.0 ? intensity / area : 0.0;
                const double yc = f.y + b.row + smileOffset;
                // Taking x at the band's own row makes bands follow the lane's tilt.
                const double xc = centreAt(yc);
                const double ax = xc - 0.5 * lane.width, bx = xc + 0.5 * lane.width;
                const double ay = yc - 0.5 * b.height, by = yc + 0.5 * b.height;

                int bx1, bx2, by1, by2;
                // The true box is every pixel within 3 sigma of the band, clipped to the frame. A
                // band whose box misses the frame gets neither truth nor a splat.
                pixelSpan(ax - 3.0 * sigma, bx + 3.0 * sigma, bx1, bx2);
                pixelSpan(ay - 3.0 * sigma, by + 3.0 * sigma, by1, by2);
                bx1 = std::max(bx1, tf.x1);
                by1 = std::max(by1, tf.y1);
                bx2 = std::min(bx2, tf.x2);
                by2 = std::min(by2, tf.y2);
                if (bx1 > bx2 || by1 > by2) continue;

                // Rendered well past the true box so that no step shows where it ends.
                int rx1, rx2, ry1, ry2;
                pixelSpan(ax - 7.0 * sigma, bx + 7.0 * sigma, rx1, rx2);
                pixelSpan(ay - 7.0 * sigma, by + 7.0 * sigma, ry1, ry2);
                rx1 = std::max(rx1, tf.x1);
                ry1 = std::max(ry1, tf.y1);
                rx2 = std::min(rx2, tf.x2);
                ry2 = std::min(ry2, tf.y2);
                Splat splat;
                splat.x1 = rx1;
                splat.y1 = ry1;
                splat.peak = peak;
                splat.laneGain = lane.channelGain;
                std::vector<double>& wx = splat.wx;
                std::vector<double>& wy = splat.wy;
                wx.assign(static_cast<std::size_t>(rx2 - rx1 + 1), 0.0);
                wy.assign(static_cast<std::size_t>(ry2 - ry1 + 1), 0.0);
                for (int x = rx1; x <= rx2; ++x) wx[x - rx1] = pixelWeight(x, ax, bx, sigma);
                for (int y = ry1; y <= ry2; ++y) wy[y - ry1] = pixelWeight(y, ay, by, sigma);
                // The 7-sigma span contains the 3-sigma box, so these sums index inside wx and wy.
                double sx = 0.0, sy = 0.0;
                for (int x = bx1; x <= bx2; ++x) sx += wx[x - rx1];
                for (int y = by1; y <= by2; ++y) sy += wy[y - ry1];

                TrueBand tb;
                tb.centreX = xc;
                tb.centreY = yc;
                tb.x1 = bx1;
                tb.y1 = by1;
                tb.x2 = bx2;
                tb.y2 = by2;
                tb.peak = peak;
                tb.height = b.height;
                // This is what the band adds inside its true box, before gain, noise and rounding,
                // since its splat is peak * wx * wy. With sigma 0 and the box inside the frame, sx
                // * sy is the lane width times the band height, giving back the full intensity.
                tb.intensity = peak * sx * sy;
                for (std::size_t c = 0; c < plan.channels.size(); ++c) {
                    // Scaled exactly as the render below scales the band: the channel gain times
                    // the lane's gain for that channel.
                    const double laneGain = lane.channelGain.empty() ? 1.0 : lane.channelGain[c];
                    tb.channelIntensity.push_back(tb.intensity * gain(plan, c) * laneGain);
                }
                tl.bands.push_back(tb);
                splats.push_back(std::move(splat));
            }
            // Truth lists bands top to bottom and lanes left to right by their top x, whatever
            // order the plan gives; ties keep plan order.
            std::stable_sort(tl.bands.begin(), tl.bands.end(),
                             [](const TrueBand& a, const TrueBand& b) { return a.centreY < b.centreY; });
            tf.lanes.push_back(tl);
        }
        std::stable_sort(tf.lanes.begin(), tf.lanes.end(),
                         [](const TrueLane& a, const TrueLane& b) { return a.xTop < b.xTop; });
        capture.frames.push_back(tf);
    }

    // Channels: membranes in the channel's polarity, surroundings always dark, then
    // shot noise on the stored value.
    cv::Mat bands(H, W, CV_64FC1);
    // Adds every splat into bands, so overlapping bands sum. Only lane gains differ between
    // channels.
    auto renderBands = [&](std::size_t channel) {
        bands.setTo(cv::Scalar(0.0));
        for (const Splat& s : splats) {
            const double amplitude = s.peak * (s.laneGain.empty() ? 1.0 : s.laneGain[channel]);
            for (std::size_t j = 0; j < s.wy.size(); ++j) {
                double* row = bands.ptr<double>(s.y1 + static_cast<int>(j)) + s.x1;
                const double v = amplitude * s.wy[j];
                for (std::size_t i = 0; i < s.wx.size(); ++i) row[i] += v * s.wx[i];
            }
        }
    };
    // Without lane gains the sum is the same for every channel and is rendered once; the channel
    // index is then never read.
    if (!laneGains) renderBands(0);
    // One flag per column of the current row, filled only for dark-on-light channels. It hides the
    // function onMembrane inside this scope.
    std::vector<std::uint8_t> onMembrane(static_cast<std::size_t>(W));
    for (std::size_t c = 0; c < plan.channels.size(); ++c) {
        if (laneGains) renderBands(c);
        const double g = gain(plan, c);
        const bool dark = plan.channels[c] == Polarity::DarkOnLight;
        // A fresh generator per channel restarts that channel's own stream.
        Gaussian noise(channelSeed(plan.seed, c));
        cv::Mat out(H, W, CV_16UC1);
        for (int y = 0; y < H; ++y) {
            const double* bg = background.ptr<double>(y);
            const double* sig = bands.ptr<double>(y);
            std::uint16_t* dst = out.ptr<std::uint16_t>(y);
            if (dark) {
                for (int x = 0; x < W; ++x) onMembrane[x] = insideAnyFrame(frames, x, y) ? 1 : 0;
            }
            for (int x = 0; x < W; ++x) {
                // The channel gain scales the bands only, not the background.
                double v = bg[x] + g * sig[x];
                if (dark && onMembrane[x]) v = 65535.0 - v;
                // Shot noise: its standard deviation is noise * sqrt(v) of the value about to be
                // stored, so inverted membranes get noise for their stored brightness. Values at
                // or below 0 get none.
                if (plan.noise > 0.0) v += plan.noise * std::sqrt(std::max(v, 0.0)) * noise.next();
                // Values are clamped to 0..65535 and halves round up: 1234.5 stores 1235.
                dst[x] = v <= 0.0 ? 0 : v >= 65535.0 ? 65535 : static_cast<std::uint16_t>(v + 0.5);
            }
        }
        capture.channels.push_back(out);
    }
    return capture;
}

cv::Mat lightOnDark(const Capture& capture, std::size_t channel) {
    const cv::Mat& m = capture.channels.at(channel);
    // A light-on-dark channel comes back as a clone and a dark-on-light one as 65535 minus each
    // value, so changing the result never touches the capture.
    if (capture.plan.channels.at(channel) == Polarity::LightOnDark) return m.clone();
    cv::Mat inv;
    cv::subtract(cv::Scalar(65535), m, inv);
    return inv;
}

// Channel file names match writeCapture's. Frames, lanes and bands keep the sorted order
// generateCapture left them in. The text is indented by two spaces and ends with a newline.
std::string truthJson(const Capture& capture) {
    const CapturePlan& plan = capture.plan;
    Json::Value root(Json::objectValue);
    root["width"] = plan.width;
    root["height"] = plan.height;
    Json::Value channels(Json::arrayValue);
    for (std::size_t c = 0; c < plan.channels.size(); ++c) {
        Json::Value ch(Json::objectValue);
        ch["file"] = "ch" + std::to_string(c) + ".tif";
        ch["polarity"] = plan.channels[c] == Polarity::DarkOnLight ? "dark-on-light" : "light-on-dark";
        ch["gain"] = gain(plan, c);
        channels.append(ch);
    }
    root["channels"] = channels;
    root["background"] = plan.background;
    root["gradientX"] = plan.gradientX;
    root["gradientY"] = plan.gradientY;
    root["surroundings"] = plan.surroundings;
    root["noise"] = plan.noise;
    root["blurSigma"] = plan.blurSigma;
    root["tiltDeg"] = plan.tiltDeg;
    root["smile"] = plan.smile;
    // Stored as an unsigned 64-bit value so every bit of the seed is kept.
    root["seed"] = Json::UInt64(plan.seed);
    Json::Value frames(Json::arrayValue);
    for (const TrueFrame& f : capture.frames) {
        Json::Value fj(Json::objectValue);
        fj["x1"] = f.x1;
        fj["y1"] = f.y1;
        fj["x2"] = f.x2;
        fj["y2"] = f.y2;
        Json::Value lanes(Json::arrayValue);
        for (const TrueLane& l : f.lanes) {
            Json::Value lj(Json::objectValue);
            lj["xTop"] = l.xTop;
            lj["xBottom"] = l.xBottom;
            lj["width"] = l.width;
            Json::Value bands(Json::arrayValue);
            for (const TrueBand& b : l.bands) {
                Json::Value bj(Json::objectValue);
                bj["centreX"] = b.centreX;
                bj["centreY"] = b.centreY;
                bj["x1"] = b.x1;
                bj["y1"] = b.y1;
                bj["x2"] = b.x2;
                bj["y2"] = b.y2;
                bj["intensity"] = b.intensity;
                bj["peak"] = b.peak;
                bj["height"] = b.height;
                Json::Value ci(Json::arrayValue);
                for (double v : b.channelIntensity) ci.append(v);
                bj["channelIntensity"] = ci;
                bands.append(bj);
            }
            lj["bands"] = bands;
            lanes.append(lj);
        }
        fj["lanes"] = lanes;
        frames.append(fj);
    }
    root["frames"] = frames;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    return Json::writeString(builder, root) + "\n";
}

void writeCapture(const Capture& capture, const std::string& dir) {
    // Creates dir and any missing parents first, so the channel files and truth.json can be opened
    // below.
    std::filesystem::create_directories(dir);
    for (std::size_t c = 0; c < capture.channels.size(); ++c) {
        writeTiff(dir + "/ch" + std::to_string(c) + ".tif", capture.channels[c]);
    }
    // Binary mode writes the JSON's newlines unchanged on every platform; a failed truth.json
    // write throws std::runtime_error.
    std::ofstream out(dir + "/truth.json", std::ios::binary);
    out << truthJson(capture);
    if (!out) throw std::runtime_error("writeCapture: cannot write " + dir + "/truth.json");
}

}  // namespace testsupport
