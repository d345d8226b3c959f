/*
 * Decides, for one run and one channel, whether the raw channel image is inverted, and performs
 * the inversion. decide looks up the run's rule in ruleOf and builds the flag list with
 * appendFlags. That list holds the mode's own flags from appendModeFlags or, in the universal
 * mode, one type flag per parameter set. decide then reads the channel's flag either alone or
 * through inverts together with its parameter set. invertChannel acts on a single image and plays
 * no part in the decision.
 */
#include "ChannelPolarity.h"

#include "OpenCvCompat.h"

#include <utility>

namespace polarity {

Rule ruleOf(Run run) {
    switch (run) {
        case Run::Detection:
            return {FlagList::Detector, Reading::WordReversesByType};
        case Run::Bands:
            return {FlagList::Detector, Reading::WordReverses};
        case Run::Normalization:
            return {FlagList::DetectorVisibleBright, Reading::WordReverses};
        case Run::RollingBall:
            return {FlagList::Request, Reading::WordReverses};
        case Run::Regions:
            return {FlagList::Request, Reading::FlagOnly};
    }
    // Reached only for a Run value that names none of the cases above.
    return {FlagList::Request, Reading::FlagOnly};
}

bool isTwoChannelMode(qxalgo::ImageMode mode) {
    return mode == qxalgo::ImageMode_Chemi || mode == qxalgo::ImageMode_Fluo;
}

bool appendModeFlags(qxalgo::ImageMode mode, std::size_t channels, std::vector<int>& flags) {
    switch (mode) {
        case qxalgo::ImageMode_Chemi:
        case qxalgo::ImageMode_Fluo:
            // The first channel is the marker picture (dark bands on a bright membrane),
            // the others carry the signal as light on dark.
            flags.push_back(1);
            // Chemi with 3 channels gives {1, -1, -1}; with 0 or 1 channel, only {1}.
            if (channels > 1) flags.insert(flags.end(), channels - 1, -1);
            return true;
        case qxalgo::ImageMode_Vis:
        case qxalgo::ImageMode_UV_WHITE:
            flags.push_back(1);
            return true;
        case qxalgo::ImageMode_UV:
        case qxalgo::ImageMode_Protein:
            flags.push_back(-1);
            return true;
        default:
            return false;
    }
}

int channelTypeFlag(int channelType, bool visibleBright) {
    const bool bright =
        static_cast<unsigned>(channelType) < 2u || (visibleBright && channelType == qxalgo::ChType_Vis);
    return bright ? 1 : -1;
}

void appendFlags(FlagList list, qxalgo::ImageMode mode, const std::vector<ImagePara>& paras,
                 std::vector<int>& flags) {
    if (appendModeFlags(mode, paras.size(), flags)) return;
    if (mode == qxalgo::ImageMode_Universal && !paras.empty()) {
        const bool visibleBright = list == FlagList::DetectorVisibleBright;
        for (const ImagePara& para : paras) flags.push_back(channelTypeFlag(para.channelType, visibleBright));
        // The request side's list has always ended in the 0 of "no decision".
        if (list == FlagList::Request) flags.push_back(0);
        return;
    }
    // An empty universal list and any unknown mode both end up here.
    flags.push_back(0);
}

bool inverts(Reading reading, int flag, const ImagePara& para, qxalgo::ImageMode mode) {
    // Outside the universal mode the word is ignored even for word readings: only flag 1 inverts.
    if (reading == Reading::FlagOnly || mode != qxalgo::ImageMode_Universal) return flag == 1;
    bool reversed = para.backgroundInverted != 0;
    if (reading == Reading::WordReversesByType &&
        (para.channelType == qxalgo::ChType_Protein || para.channelType == qxalgo::ChType_Vis))
        reversed = !reversed;
    // A 0 flag never inverts; flag -1 with the word set does.
    return (flag == 1 && !reversed) || (flag == -1 && reversed);
}

Decision decide(Run run, qxalgo::ImageMode mode, const std::vector<ImagePara>& paras, std::size_t index) {
    const Rule rule = ruleOf(run);
    std::vector<int> flags;
    appendFlags(rule.flags, mode, paras, flags);
    if (index >= flags.size()) return Decision::Missing;
    // Only the flag-only reading does without the channel's parameter set.
    if (rule.reading == Reading::FlagOnly) return flags[index] == 1 ? Decision::Invert : Decision::Keep;
    // Checked only after the flag-only return, so Regions at index paras.size() reads the trailing
    // 0 as Keep instead of Missing.
    if (index >= paras.size()) return Decision::Missing;
    return inverts(rule.reading, flags[index], paras[index], mode) ? Decision::Invert : Decision::Keep;
}

void invertChannel(qxalgo::Image& image) {
    // The decoded matrix is this call's own: inverted where it lies, without a second.
    cv::Mat inverted = qxalgo::decodeImage(image, cvcompat::LOAD_UNCHANGED);
    // For 16-bit pixels 0 becomes 65535 and 65535 becomes 0.
    cv::subtract(cv::Scalar::all(65535), inverted, inverted);
    // Only the pixels change: the size fields stay as they were.
    const int cols = image.getImageCols();
    const int rows = image.getImageRows();
    // Moving the matrix lets the rvalue storeMat keep this sole allocation without copying it.
    qxalgo::storeMat(std::move(inverted), image);
    image.setImageCols(cols);
    image.setImageRows(rows);
}

}  // namespace polarity
