#pragma once

#include "BandLaneDetection.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

// Free functions the whole library leans on: the listing of a capture's channel images
// (which fixes the channel order of every run), the name texts of the enumerations, debug
// printers of the detector records, two readers of XML metadata files and the medians of
// an image.
namespace util {

// Appends to out the names (not paths) of the regular files of dir whose name begins with
// prefix and whose extension equals extension, both case-sensitive, sorted byte-wise
// (ch10.tif before ch2.tif). A missing folder, or a path that is no folder, appends nothing.
void getSortedFileNamesWithPrefix(const std::string& dir, const std::string& prefix, const std::string& extension,
                                  std::vector<std::string>& out);

std::string imageMode2String(qxalgo::ImageMode mode);

// Processor time since start (a std::clock() reading), in seconds, as the runs log it
// after "Time taken: ".
double secondsSince(std::clock_t start);

// The median grey level by a 256-bin histogram of channel 0 over [0, 256): the first bin
// at which the running count exceeds half the pixel count (n / 2, rounded down), so the
// upper middle value for an even count. -1.0 when no bin does: an empty image, or half
// the pixels or more outside [0, 256) (a 16-bit image mostly above 255).
double histogramMedian(const cv::Mat& image);

// The element at index n / 2 of the n values of m (every channel, row by row, also of a
// sub-matrix) in ascending order: the upper of the two middle values for an even count,
// no averaging; 0 when m has no elements. Values that are not a number order after every
// number, so they are the median only when half the values or more are.
float medianOfValues(const cv::Mat& m);

std::string channelType2String(qxalgo::ChannelType type);

void printImagePara(qxalgo::BandLaneDetection::ImagePara para);
void printLane2D(qxalgo::BandLaneDetection::Lane2D lane);
// The one writer of a detector lane's two log lines, "====Lane2D====" and its coordinates,
// which hosts read. flushEachLine ends each line with std::endl (printLane2D); without
// it the lines go through the stream's buffer, for the per-lane lines of normalisation.
void writeLane2D(std::ostream& out, const qxalgo::BandLaneDetection::Lane2D& lane, bool flushEachLine);
void printBand2D(qxalgo::BandLaneDetection::Band2D band);
void printBandLane2D(qxalgo::BandLaneDetection::BandLane2D bandLane);
void printROI(qxalgo::BandLaneDetection::ROI roi);

// The application mode of an application metadata file; unknown keywords give Chemi.
qxalgo::ImageMode readApplicationXML(std::string& path);

// Default image parameters with the channel type of an image metadata file; unknown
// keywords give ChType_Live.
qxalgo::BandLaneDetection::ImagePara readChXML(std::string& path);

}  // namespace util
