#pragma once
// The application mode and channel type of a request, named by the host in free text.

#include "BandLaneDetection.h"

#include <string>

// Maps a mode text to the image mode by keyword, the first of "vis", "protein", "chemi",
// "uv", "dna", "fluo", "universal" found anywhere in the lower-cased text deciding;
// ImageMode_Other when none is there. Writes mode on every path.
void getApplicationMode(std::string text, qxalgo::ImageMode& mode);

// Maps a channel text to the channel type by keyword: starting from ChType_Live, each of
// "membrane", "chemi", "fluo", "uv", "protein", "vis" found replaces the value in turn,
// so the last one of that list that the text holds decides.
qxalgo::ChannelType getChannelType(std::string text);
