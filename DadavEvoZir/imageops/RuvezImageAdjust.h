#pragma once

#include "BandLaneDetection.h"

#include <functional>
#include <string>
#include <vector>

// Makes the flips and the rotation a request asks for permanent in the capture folder, so
// that later steps, which flip and rotate each loaded channel by the same parameters,
// find the work done once the caller has cleared those parameters.
namespace RuvezImageAdjust {

// Flips (left-right, then upside down) and rotates (fill 0) the i-th channel image of dir
// ("ch*.tif", sorted byte-wise) by the i-th parameter record and writes it back in place
// as a 16-bit one-channel TIFF. Every file is loaded and adjusted before any is written:
// a missing parameter record (std::out_of_range) or an unreadable file (qxalgo::Exception
// -3) leaves every file as it was. Each file is written beside it (atomicfile::StagedFiles)
// and all are renamed over theirs, with their permissions, once all are written; a file
// that cannot be written throws qxalgo::Exception -5 before any file changes. Records beyond the number of files are not used.
// A file that the adjustment would not change (no pixel moves and it already is a
// one-page, one-channel 16-bit grey TIFF) is not written at all: its bytes and time stamp
// stay. beforeWriting, when given, learns the names of the files about to be rewritten
// (in listing order) before the first of them changes; it is not called when none is.
// The folder is the running call's capture (capture::CaptureFolder), or, for any other
// folder, one the adjustment opens and locks itself: files are listed, read and replaced
// through its descriptor. A channel that is a symbolic link is read through the link and
// replaced in the folder by a file of its own; the file it points to is never written.
// The originals are kept by hidden second names first (keepOriginals, after the call's
// record of them and of the staged files), which the call puts back if it fails; outside a
// call they are dropped once every file is written. A folder that would not let the caller
// replace a channel (sticky, another user's file) throws -5 before anything is kept.
void adjustImages(std::string dir, std::vector<qxalgo::BandLaneDetection::ImagePara> paras);
void adjustImages(std::string dir, std::vector<qxalgo::BandLaneDetection::ImagePara> paras,
                  const std::function<void(const std::vector<std::string>&)>& beforeWriting);

// Clears img_angle, img_flip_h and img_flip_v of every record; everything else stays.
void resetImageAdjustPara(std::vector<qxalgo::BandLaneDetection::ImagePara>& paras);

}  // namespace RuvezImageAdjust
