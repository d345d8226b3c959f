#pragma once

#include "BandLaneDetection.h"

#include <cstddef>
#include <string>
#include <vector>

// Free functions the whole library leans on: the listing of a capture's channel images
// (which fixes the channel order of every run), the name texts of the enumerations, debug
// printers of the detector records and two readers of XML metadata files.
namespace util {

// Appends to out the names (not paths) of the regular files of dir whose name begins with
// prefix and whose extension equals extension, both case-sensitive, sorted byte-wise
// (ch10.tif before ch2.tif). A missing folder, or a path that is no folder, appends nothing.
void getSortedFileNamesWithPrefix(const std::string& dir, const std::string& prefix, const std::string& extension,
                                  std::vector<std::string>& out);

std::string imageMode2String(qxalgo::ImageMode mode);

// Chemi and Fluo pair a marker channel with signal channels: they need two channels.
bool isTwoChannelMode(qxalgo::ImageMode mode);

// The background polarity that a mode fixes for its channels, appended to flags: 1 for a
// bright background, -1 for a dark one. Two-channel modes give 1 for the marker channel
// and -1 for each of the other channels - 1; Vis and UV_WHITE one 1; UV and Protein
// one -1. Returns false, appending nothing, for Universal and values that name no mode:
// their polarity is not the mode's to say.
bool appendModePolarity(qxalgo::ImageMode mode, std::size_t channels, std::vector<int>& flags);
std::string channelType2String(qxalgo::ChannelType type);

void printImagePara(qxalgo::BandLaneDetection::ImagePara para);
void printLane2D(qxalgo::BandLaneDetection::Lane2D lane);
void printBand2D(qxalgo::BandLaneDetection::Band2D band);
void printBandLane2D(qxalgo::BandLaneDetection::BandLane2D bandLane);
void printROI(qxalgo::BandLaneDetection::ROI roi);

// The application mode of an application metadata file; unknown keywords give Chemi.
qxalgo::ImageMode readApplicationXML(std::string& path);

// Default image parameters with the channel type of an image metadata file; unknown
// keywords give ChType_Live.
qxalgo::BandLaneDetection::ImagePara readChXML(std::string& path);

}  // namespace util
