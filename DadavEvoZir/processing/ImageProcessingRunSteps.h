#pragma once
// Steps the ImageProcessing runners share: timing, input logs, the channel loading pass
// of the band runners and the per-pass oriented copy of a channel image.

#include "ImageProcessing.h"

#include <string>
#include <vector>

namespace imageprocessing_steps {

using ImagePara = qxalgo::BandLaneDetection::ImagePara;

void printParas(const std::vector<ImagePara>& paras);

// The channel files of a capture folder, in channel order.
std::vector<std::string> listChannelFiles(const std::string& dir);

// Inversion rule of the detection run (ChannelPolarity.h, polarity::Run::Detection): in
// the universal mode a set backgroundInverted reverses the flag, and protein and
// visible-light channels read the setting the other way round.
bool invertsForDetection(int flag, const ImagePara& para, qxalgo::ImageMode mode);

// Inversion rule of the band update, band analysis and normalisation runs
// (polarity::Run::Bands): flag 1 inverts, flag -1 keeps, and in the universal mode a set
// backgroundInverted reverses both.
bool invertsForBands(int flag, const ImagePara& para, qxalgo::ImageMode mode);

// Loading pass of the band update and band analysis runs: every listed channel loaded,
// inverted by its flag (checked access to flags and paras) with the run's log line, and
// one rotation fill -1 per channel appended to fills.
std::vector<qxalgo::Image> loadChannelsForBands(const std::string& dir, const std::vector<std::string>& files,
                                                const std::vector<int>& flags, const std::vector<ImagePara>& paras,
                                                qxalgo::ImageMode mode, std::vector<int>& fills);

// The channel images of a band run: the folder's channels listed, given their mode's
// default polarity and loaded as loadChannelsForBands does.
std::vector<qxalgo::Image> loadBandRunChannels(const std::string& dir, const std::vector<ImagePara>& paras,
                                               qxalgo::ImageMode mode, std::vector<int>& fills);

// A copy of image flipped, then rotated by angle with the given fill; the stored channel
// images never change, so every pass sees the same orientation.
qxalgo::Image orientedCopy(const qxalgo::Image& image, bool flipH, bool flipV, double angle, int fill);

// The channels of a band search flipped by their own parameter set and turned by the
// first one's angle, as orientedCopy makes them. Searched over several frames, every
// channel is turned once beforehand instead of once per frame; over one frame each is
// turned when asked for, so that only one turned copy is held at a time.
class OrientedChannels {
public:
    OrientedChannels(const std::vector<qxalgo::Image>& images, const std::vector<ImagePara>& paras,
                     const std::vector<int>& fills, size_t frames);
    qxalgo::Image channel(size_t c) const;
    // Drops the turned copy of channel c, which is asked for no more.
    void letGo(size_t c);

private:
    const std::vector<qxalgo::Image>& images_;
    const std::vector<ImagePara>& paras_;
    const std::vector<int>& fills_;
    std::vector<qxalgo::Image> turned_;
};

// The whole image as an inclusive rectangle.
inline qxalgo::BandLaneDetection::ROI wholeImage(const qxalgo::Image& image) {
    qxalgo::BandLaneDetection::ROI r;
    r.x2 = image.getImageCols() - 1;
    r.y2 = image.getImageRows() - 1;
    return r;
}

}  // namespace imageprocessing_steps
