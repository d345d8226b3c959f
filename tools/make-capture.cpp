// Writes a synthetic capture (ch0.tif, ch1.tif, ... and truth.json) for trials and demos.

#include "SyntheticCapture.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

// Printed to standard output for --help, and after every error message on standard error.
const char* const kUsage =
    "usage: make-capture <dir> [options]\n"
    "Writes a synthetic gel capture into <dir>: ch0.tif, ch1.tif, ... (16-bit TIFF) and\n"
    "truth.json (membranes, lanes and bands with their exact integrated intensities).\n"
    "With several channels, ch0 is a dark-on-light marker channel and the others are\n"
    "light-on-dark signal channels with band gains 1, 1/2, 1/3, ...; one channel is a\n"
    "light-on-dark signal channel. Membranes stand side by side on darker surroundings.\n"
    "\n"
    "options:\n"
    "  --channels N    number of channels (default 1)\n"
    "  --lanes N       lanes per membrane (default 8)\n"
    "  --bands N       bands per lane (default 4)\n"
    "  --width W       image width in pixels (default 800)\n"
    "  --height H      image height in pixels (default 600)\n"
    "  --noise X       shot-like noise: sigma = X * sqrt(level) (default 1)\n"
    "  --tilt DEG      lanes lean by DEG degrees, bottom to the right (default 0)\n"
    "  --smile PX      edge lanes run lower by up to PX pixels (default 0)\n"
    "  --membranes N   number of membranes (default 1)\n"
    "  --seed S        noise seed (default 1)\n"
    "  --help          this text\n";

// The whole text must be one base-10 number within [lo, hi]. Empty text, trailing characters such
// as "12x" and overflow are all refused. For example, "--lanes 201" fails against hi 200. out is
// written only on success.
bool parseLong(const char* text, long lo, long hi, long& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Besides trailing text and overflow (errno ERANGE for "1e999"), this refuses inf and nan, which
// strtod would otherwise accept.
bool parseDouble(const char* text, double& out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// A leading minus is refused first, because strtoull accepts "-1" and turns it into the largest
// unsigned value.
bool parseSeed(const char* text, unsigned long long& out) {
    char* end = nullptr;
    errno = 0;
    if (*text == '-') return false;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return false;
    out = v;
    return true;
}

// Every usage error exits 2, which keeps it apart from a generation failure (1).
int fail(const std::string& message) {
    std::fprintf(stderr, "make-capture: %s\n%s", message.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    long channels = 1, lanes = 8, bands = 4, width = 800, height = 600, membranes = 1;
    double noise = 1.0, tilt = 0.0, smile = 0.0;
    unsigned long long seed = 1;

    // Options and the folder may come in any order. If an option is repeated, its last value wins.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Any word not starting with "--" is the folder, so only one such word is allowed. -h was
        // matched above, before this test.
        if (arg.rfind("--", 0) != 0) {
            if (!dir.empty()) return fail("more than one folder given");
            dir = arg;
            continue;
        }
        // Each option takes the next word as its value, even if that word starts with "--".
        if (i + 1 >= argc) return fail("missing value for " + arg);
        const char* value = argv[++i];
        bool ok = false;
        if (arg == "--channels") ok = parseLong(value, 1, 16, channels);
        else if (arg == "--lanes") ok = parseLong(value, 0, 200, lanes);
        else if (arg == "--bands") ok = parseLong(value, 0, 200, bands);
        else if (arg == "--width") ok = parseLong(value, 16, 20000, width);
        else if (arg == "--height") ok = parseLong(value, 16, 20000, height);
        else if (arg == "--membranes") ok = parseLong(value, 1, 20, membranes);
        else if (arg == "--noise") ok = parseDouble(value, noise) && noise >= 0.0;
        else if (arg == "--tilt") ok = parseDouble(value, tilt) && std::abs(tilt) < 45.0;
        else if (arg == "--smile") ok = parseDouble(value, smile);
        else if (arg == "--seed") ok = parseSeed(value, seed);
        else return fail("unknown option " + arg);
        if (!ok) return fail("bad value for " + arg + ": " + value);
    }
    // The folder is the one argument that is required.
    if (dir.empty()) return fail("no folder given");

    // Failures inside generating or writing the capture are reported with exit 1.
    try {
        testsupport::CapturePlan plan;
        plan.width = static_cast<int>(width);
        plan.height = static_cast<int>(height);
        plan.noise = noise;
        plan.tiltDeg = tilt;
        plan.smile = smile;
        plan.seed = seed;
        // plan.channels is emptied so that the pushes below make up the whole channel list.
        plan.channels.clear();
        // A single channel is a light-on-dark signal with gain 1. With more, channel 0 is the
        // dark-on-light marker with gain 1 and channel c gets 1/c. For example, 3 channels give
        // gains 1, 1 and 0.5.
        if (channels == 1) {
            plan.channels.push_back(testsupport::Polarity::LightOnDark);
            plan.channelGain.push_back(1.0);
        } else {
            plan.channels.push_back(testsupport::Polarity::DarkOnLight);
            plan.channelGain.push_back(1.0);
            for (long c = 1; c < channels; ++c) {
                plan.channels.push_back(testsupport::Polarity::LightOnDark);
                plan.channelGain.push_back(1.0 / static_cast<double>(c));
            }
        }
        plan.frames = testsupport::layoutMembranes(plan.width, plan.height, static_cast<int>(membranes),
                                                   static_cast<int>(lanes), static_cast<int>(bands));
        const testsupport::Capture capture = testsupport::generateCapture(plan);
        testsupport::writeCapture(capture, dir);

        // The counts come from the generated capture, not from the options, so they show what the
        // layout actually produced.
        std::size_t laneCount = 0, bandCount = 0;
        for (const auto& f : capture.frames) {
            laneCount += f.lanes.size();
            for (const auto& l : f.lanes) bandCount += l.bands.size();
        }
        std::printf("make-capture: %s: %ldx%ld, %ld channel(s), %zu membrane(s), %zu lanes, %zu bands, "
                    "noise %g, tilt %g deg, smile %g px, seed %llu\n",
                    dir.c_str(), width, height, channels, capture.frames.size(), laneCount, bandCount,
                    noise, tilt, smile, seed);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-capture: %s\n", e.what());
        return 1;
    }
    return 0;
}
