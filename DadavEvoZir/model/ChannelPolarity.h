#pragma once
// Channel background polarity: which raw channel images are inverted (65535 - v) before
// analysis, so that every run works on a white signal on a dark ground, and the inversion
// itself. The runs read the same flags in slightly different ways; the one table below
// says which way each run reads them, and every run's entry point asks it.

#include "BandLaneDetection.h"
#include "Image.h"

#include <cstddef>
#include <vector>

namespace polarity {

using ImagePara = qxalgo::BandLaneDetection::ImagePara;

// A channel's background flag: 1 invert before analysis (dark signal on a bright
// background), -1 use as loaded, 0 the mode gives no decision.

// The two flag lists the runs are given.
enum class FlagList {
    Detector,               // one flag per parameter set in the universal mode
    DetectorVisibleBright,  // the same, visible-light channels of the universal mode bright
    Request,                // the request side's: the universal mode's list ends in one more 0
};

// How a run turns a channel's flag and its backgroundInverted word into a decision.
enum class Reading {
    FlagOnly,            // inverted exactly when the flag is 1; the word plays no part
    WordReverses,        // in the universal mode a set word inverts the -1 channels instead
    WordReversesByType,  // as WordReverses, but protein and visible-light channels read
                         // the word the other way round (their stain is dark on a bright
                         // membrane when it is not set)
};

// The runs that invert channels.
enum class Run {
    Detection,      // lane and band detection
    Bands,          // band update and both band analysis runs
    Normalization,  // total-protein normalisation
    RollingBall,    // the rolling-ball request
    Regions,        // region analysis
};

struct Rule {
    FlagList flags;
    Reading reading;
};

// The table: the flag list and the reading of each run.
Rule ruleOf(Run run);

// Chemi and Fluo pair a marker channel with signal channels: they need two channels.
bool isTwoChannelMode(qxalgo::ImageMode mode);

// The flags that a mode fixes by itself, appended: two-channel modes 1 for the marker
// channel and -1 for each of the other channels - 1; Vis and UV_WHITE one 1; UV and
// Protein one -1. Returns false, appending nothing, for Universal and values that name no
// mode: their polarity is not the mode's to say.
bool appendModeFlags(qxalgo::ImageMode mode, std::size_t channels, std::vector<int>& flags);

// The universal mode's flag of one channel type: 1 for live-cell and membrane channels
// (and visible-light ones when visibleBright), -1 for every other value. Compared
// unsigned: a negative type is no live-cell or membrane channel.
int channelTypeFlag(int channelType, bool visibleBright);

// Appends the flags of list for mode and paras (the two-channel check is the caller's,
// which owns its error): the mode's own flags, else in the universal mode one flag per
// parameter set by its channel type (the request list then one 0 more), else the single 0.
// An empty universal list is the single 0 in every list.
void appendFlags(FlagList list, qxalgo::ImageMode mode, const std::vector<ImagePara>& paras,
                 std::vector<int>& flags);

// Whether a channel with this flag and parameter set is inverted, read as reading says.
bool inverts(Reading reading, int flag, const ImagePara& para, qxalgo::ImageMode mode);

// The outcome for one channel of a run.
enum class Decision { Invert, Keep, Missing };

// What run does with channel index of a capture whose parameter sets are paras: Missing
// when its flag list has no entry index, or when it reads the channel's parameter set and
// paras has none (the run then fails with std::out_of_range). The two-channel modes with
// fewer than two sets are the entry points' error, not decided here.
Decision decide(Run run, qxalgo::ImageMode mode, const std::vector<ImagePara>& paras, std::size_t index);

// Every pixel v of a 16-bit channel image becomes 65535 - v; the size fields and the
// exposure time stay as they were. OpenCV's errors (bytes that do not decode) pass on.
void invertChannel(qxalgo::Image& image);

}  // namespace polarity
