#pragma once
// The bytes of an exported picture file: encoded as the export has always encoded it, and
// stating the print resolution the picture was scaled for, so that a 12 x 9 cm figure
// opens at 12 x 9 cm and not at the reader's 72 or 96 dpi.

#include "OpenCvCompat.h"

#include <string>
#include <vector>

namespace Export {

// Encodes picture (8-bit BGR as the writer makes it) in the format of extension ("png",
// "jpg" or "tif", as getExportFormat gives it) with OpenCV's encoder and its default
// parameters, so that the decoded pixels are those of a plain cv::imencode, and records
// dpi in the file:
//  - "png": a pHYs chunk right after IHDR, round(dpi / 0.0254) pixels per metre on both
//    axes, unit metre, within 1 .. 2^31 - 1;
//  - "jpg": the JFIF APP0 segment after SOI (added when the encoder wrote none) with
//    unit dots per inch and round(dpi) as both densities, within 1 .. 65535;
//  - "tif": XResolution and YResolution round(dpi) / 1 with ResolutionUnit inch, within
//    1 .. 2^24 (the writer hands the value on as a float, whole up to there).
// A dpi that is not a positive finite number states no resolution: the file is the
// encoder's own, as files were before they carried one. Any other extension is encoded
// as cv::imencode would, without a resolution.
// Throws qxalgo::Exception -5 when the encoder refuses the picture or its bytes are not
// the file the format names; the encoder's cv::Exception goes through.
std::vector<unsigned char> encodeExportPicture(const cv::Mat& picture, const std::string& extension, double dpi);

// The two byte-level steps of encodeExportPicture, on a complete PNG or JPEG file, with
// the same rules for dpi. A PNG keeps exactly one pHYs, the new one; a JPEG without a
// JFIF header after SOI gets one. Bytes that are not such a file throw -5.
std::vector<unsigned char> recordPngResolution(std::vector<unsigned char> png, double dpi);
std::vector<unsigned char> recordJpegResolution(std::vector<unsigned char> jpeg, double dpi);

}  // namespace Export
