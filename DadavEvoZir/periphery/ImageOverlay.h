#pragma once

#include "BandLaneDetection.h"
#include "Image.h"

#include <string>
#include <vector>

namespace qxalgo {

// Composes the channel images of one capture into one grey image. Each channel is
// stretched to its own intensity range and one term per channel is multiplied into an
// accumulator; in the multi-channel blends the terms are complements, so a pixel is dark
// where any blended channel is bright.
class ImageOverlay {
public:
    ImageOverlay() {}
    ~ImageOverlay() {}

    // Loads one image per name (folder + "/" + name, in the list's order) after checking
    // that the list holds ch1.tif up to chN.tif for N names; one true flag per image.
    void getImageOverlayData(const std::string& folder, const std::vector<std::string>& names,
                             std::vector<Image>& images, std::vector<bool>& selection);

    // Blend chosen by the mode, 16-bit result:
    //   Vis, UV, Protein, Other, UV-white: exactly one channel, its plain stretch;
    //   Chemi: the inverted stretch of channel 1 (channel 0 is the marker picture);
    //   Fluo: 65535 x product over channels 1..N-1 of (1 - stretch).
    void runImageOverlay(const std::vector<Image>& images, Image& out, ImageMode mode);

    // Blend of the selected channels, 8-bit result: 255 x (stretch of channel 0 when
    // selected) x product over selected channels i >= 1 of (1 - v_i / 255). The mode has
    // no effect.
    void runImageOverlay(const std::vector<Image>& images, const std::vector<bool>& selection, Image& out,
                         ImageMode mode);
};

}  // namespace qxalgo
