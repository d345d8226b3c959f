/*
 * File listing, timing, medians, enum names, console printers and XML metadata readers used by the
 * detection code. A folder is listed through the running call's capture when that capture names
 * it, otherwise from disk. The two median helpers differ: histogramMedian bins values into 256
 * integer bins, medianOfValues selects an exact value among all channels. The XML readers map
 * fixed texts onto the library's enums, with a default for any other text.
 */
#include "Util.h"

#include "CaptureFolder.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <iomanip>
#include <iostream>

namespace util {

namespace fs = boost::filesystem;

// Appends bare file names, without the folder, to out; nothing already in out is removed. An empty
// prefix keeps every file with the extension.
void getSortedFileNamesWithPrefix(const std::string& dir, const std::string& prefix, const std::string& extension,
                                  std::vector<std::string>& out) {
    // An empty name is no folder: it must not silently stand for the working directory,
    // whose files the callers would then load and rewrite.
    if (dir.empty()) return;
    // The running call's capture is listed through the descriptor it opened once: a folder
    // swapped in under its name since then is not the call's.
    if (const capture::CaptureFolder* capture = capture::CaptureFolder::current()) {
        // A capture that does not name this folder does not stop the listing: it falls through to
        // the disk below.
        if (capture->names(dir)) {
            for (std::string& name : capture->list(prefix, extension)) out.push_back(std::move(name));
            return;
        }
    }
    // A relative name is resolved against the working directory.
    const fs::path folder = fs::absolute(fs::path(dir));
    if (!fs::exists(folder) || !fs::is_directory(folder)) return;

    std::vector<fs::path> kept;
    for (fs::directory_iterator it(folder), end; it != end; ++it) {
        // status() follows links: a link to a regular file counts as one.
        if (!fs::is_regular_file(it->status())) continue;
        const fs::path name = it->path().filename();
        // extension() returns the last dot part with its dot, so "a.b.tif" gives ".tif"; the
        // comparison is case-sensitive, so ".TIF" is not kept for ".tif".
        if (name.extension().string() != extension) continue;
        // compare gives nonzero when the name is shorter than the prefix, so such names are
        // skipped.
        if (name.string().compare(0, prefix.size(), prefix) != 0) continue;
        kept.push_back(name);
    }
    // Paths compare as text here, so "img10.tif" sorts before "img2.tif".
    std::sort(kept.begin(), kept.end());
    for (const fs::path& name : kept) out.push_back(name.string());
}

double secondsSince(std::clock_t start) {
    // std::clock counts processor time of the process, so with several busy threads the result can
    // exceed the elapsed wall time.
    return static_cast<double>(std::clock() - start) / static_cast<double>(CLOCKS_PER_SEC);
}

// Bins are [0,256) in steps of one; the result is the first bin whose running count exceeds half
// the pixels, e.g. pixels 0,0,1,200,200: half is 2, bin 0 reaches 2 (not more), bin 1 reaches 3,
// so 1 is returned.
double histogramMedian(const cv::Mat& image) {
    if (image.empty()) return -1.0;
    cv::Mat hist;
    const int channels[] = {0};
    const int histSize = 256;
    const float range[] = {0.0f, 256.0f};
    const float* ranges[] = {range};
    cv::calcHist(&image, 1, channels, cv::Mat(), hist, 1, &histSize, ranges, true, false);

    // Values outside [0,256) land in no bin, so the running count may never pass half and -1 is
    // returned.
    const int n = image.rows * image.cols;
    const int half = n / 2;
    int total = 0;
    for (int bin = 0; bin < histSize; ++bin) {
        total += cvRound(hist.at<float>(bin));
        if (total > half) return static_cast<double>(bin);
    }
    return -1.0;
}

float medianOfValues(const cv::Mat& m) {
    if (m.empty() || m.total() == 0) return 0.0f;
    cv::Mat values = m;
    if (m.depth() != CV_32F) m.convertTo(values, CV_32F);
    // Row by row, also for a sub-matrix that does not own its rows contiguously.
    std::vector<float> v;
    v.reserve(values.total() * values.channels());
    // All channels of a row are copied interleaved, so a multi-channel image gives one median over
    // every channel together.
    const std::size_t rowValues = static_cast<std::size_t>(values.cols) * values.channels();
    for (int r = 0; r < values.rows; ++r) {
        const float* p = values.ptr<float>(r);
        v.insert(v.end(), p, p + rowValues);
    }
    // A selection among values that are not a number has no order to follow: they are
    // put after the numbers first (which moves nothing when there are none).
    const auto numbersEnd = std::partition(v.begin(), v.end(), [](float x) { return !std::isnan(x); });
    const std::size_t mid = v.size() / 2;
    // For even counts the upper middle is taken with no averaging: 1,2,3,4 gives mid 2 and returns
    // 3. When the middle index falls among the NaNs, e.g. four values of which two are NaN (mid 2,
    // two numbers), NaN is returned.
    if (mid >= static_cast<std::size_t>(numbersEnd - v.begin())) return std::numeric_limits<float>::quiet_NaN();
    // Selection runs over the numbers only, so v[mid] is the value that would sit at mid if they
    // were sorted.
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), numbersEnd);
    return v[mid];
}

std::string imageMode2String(qxalgo::ImageMode mode) {
    switch (mode) {
        case qxalgo::ImageMode_Chemi: return "ImageMode_Chemi";
        case qxalgo::ImageMode_Fluo: return "ImageMode_Fluo";
        case qxalgo::ImageMode_Vis: return "ImageMode_Vis";
        case qxalgo::ImageMode_UV: return "ImageMode_UV";
        case qxalgo::ImageMode_Protein: return "ImageMode_Protein";
        case qxalgo::ImageMode_Universal: return "ImageMode_Universal";
        case qxalgo::ImageMode_Other: return "ImageMOde_Other";
        case qxalgo::ImageMode_UV_WHITE: return "ImageMode_UV_WHITE";
    }
    // Reached for a value that matches none of the enumerators.
    return "ImageMode Out of range";
}

std::string channelType2String(qxalgo::ChannelType type) {
    switch (type) {
        case qxalgo::ChType_Live: return "ChType_Live";
        case qxalgo::ChType_Membrane: return "ChType_Membrane";
        case qxalgo::ChType_Chemi: return "ChType_Chemi";
        case qxalgo::ChType_Fluo: return "ChType_Fluo";
        case qxalgo::ChType_NA: return "ChType_NA";
        case qxalgo::ChType_Protein: return "ChType_Protein";
        case qxalgo::ChType_Vis: return "ChType_Vis";
    }
    return "ChannelType Out of range";
}

// The flags print as 0 or 1, since the stream is not set to boolalpha.
void printImagePara(qxalgo::BandLaneDetection::ImagePara para) {
    std::cout << "====ImageParam====" << std::endl;
    std::cout << "img_max: " << para.img_max << std::endl;
    std::cout << "img_min: " << para.img_min << std::endl;
    std::cout << "img_gamma: " << para.img_gamma << std::endl;
    std::cout << "img_angle: " << para.img_angle << std::endl;
    std::cout << "img_invert: " << para.img_invert << std::endl;
    std::cout << "img_flip_h: " << para.img_flip_h << std::endl;
    std::cout << "img_flip_v: " << para.img_flip_v << std::endl;
    std::cout << "channelType: " << channelType2String(para.channelType) << std::endl;
    std::cout << "backgroundInverted: " << para.backgroundInverted << std::endl;
}

// The one-line printers write the coordinates in the order x1, x2, y1, y2.
void printLane2D(qxalgo::BandLaneDetection::Lane2D lane) { writeLane2D(std::cout, lane, true); }

namespace {
// std::endl flushes the stream each line; '\n' lets many lanes be written and flushed once by the
// caller.
void endLine(std::ostream& out, bool flush) {
    if (flush)
        out << std::endl;
    else
        out << '\n';
}
}  // namespace

void writeLane2D(std::ostream& out, const qxalgo::BandLaneDetection::Lane2D& lane, bool flushEachLine) {
    out << "====Lane2D====";
    endLine(out, flushEachLine);
    out << "x1:" << std::setw(4) << lane.x1 << ", " << "x2:" << std::setw(4) << lane.x2 << ", "
        << "y1:" << std::setw(4) << lane.y1 << ", " << "y2:" << std::setw(4) << lane.y2 << ", "
        << "width: " << lane.width << ", " << "upadte_flag: " << lane.update_flag;
    endLine(out, flushEachLine);
}

void printBand2D(qxalgo::BandLaneDetection::Band2D band) {
    std::cout << "====Band2D====" << std::endl;
    std::cout << "channel: " << band.channel << ", " << "x1:" << std::setw(4) << band.x1 << ", "
              << "x2:" << std::setw(4) << band.x2 << ", " << "y1:" << std::setw(4) << band.y1 << ", "
              << "y2:" << std::setw(4) << band.y2 << std::endl;
}

void printBandLane2D(qxalgo::BandLaneDetection::BandLane2D bandLane) {
    std::cout << "====BandLane2D====" << std::endl;
    printLane2D(bandLane.lane);
    for (const auto& band : bandLane.bands) printBand2D(band);
}

void printROI(qxalgo::BandLaneDetection::ROI roi) {
    std::cout << "====ROI====" << std::endl;
    std::cout << "x1:" << std::setw(4) << roi.x1 << ", " << "x2:" << std::setw(4) << roi.x2 << ", "
              << "y1:" << std::setw(4) << roi.y1 << ", " << "y2:" << std::setw(4) << roi.y2 << std::endl;
}

// read_xml throws when the file cannot be read or parsed, and get throws when the ApplicationMode
// path is missing; an unknown mode text gives ImageMode_Chemi.
qxalgo::ImageMode readApplicationXML(std::string& path) {
    boost::property_tree::ptree tree;
    boost::property_tree::read_xml(path, tree);
    const std::string text = tree.get<std::string>("ApplicationMetadata.ApplicationDetails.ApplicationMode");
    if (text == "CHEMI") return qxalgo::ImageMode_Chemi;
    if (text == "FLUORO") return qxalgo::ImageMode_Fluo;
    // The nucleic-acid mode text maps to ImageMode_UV.
    if (text == "NUCLEIC_ACID") return qxalgo::ImageMode_UV;
    if (text == "PROTEIN") return qxalgo::ImageMode_Protein;
    if (text == "UNIVERSAL") return qxalgo::ImageMode_Universal;
    return qxalgo::ImageMode_Chemi;
}

// Only channelType is filled from the file; every other field keeps what ImagePara is built with,
// and an unknown type text gives ChType_Live.
qxalgo::BandLaneDetection::ImagePara readChXML(std::string& path) {
    boost::property_tree::ptree tree;
    boost::property_tree::read_xml(path, tree);
    qxalgo::BandLaneDetection::ImagePara para;
    const std::string text = tree.get<std::string>("ImageMetaData.ImageDetails.ApplicationType");
    if (text == "Membrane")
        para.channelType = qxalgo::ChType_Membrane;
    else if (text == "Chemi")
        para.channelType = qxalgo::ChType_Chemi;
    else if (text == "Fluoro")
        para.channelType = qxalgo::ChType_Fluo;
    else if (text == "Nucleic Acid")
        para.channelType = qxalgo::ChType_NA;
    else if (text == "Protein")
        para.channelType = qxalgo::ChType_Protein;
    else
        para.channelType = qxalgo::ChType_Live;
    return para;
}

}  // namespace util
