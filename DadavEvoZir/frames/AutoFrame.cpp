#include "AutoFrame.h"

#include "OpenCvCompat.h"
#include "Util.h"
#include "image_function.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace qxalgo {

namespace {

typedef BandLaneDetection::ROI ROI;

// Sides in 64 bits and their product in double: an int product overflows from about
// 46 000 pixels on each side, and frames handed in by a caller are not checked at all.
double frameArea(const ROI& r) {
    return static_cast<double>(static_cast<int64_t>(r.x2) - r.x1) *
           static_cast<double>(static_cast<int64_t>(r.y2) - r.y1);
}

// Removes everything of the turned edge image that lies outside the picture it was made
// from, the white fill of the corners included. (cx, cy) is the centre of the turned
// image, (hw, hh) the half sides of the picture before turning.
void blankOutsideTurnedPicture(cv::Mat& edges, float angle, int widthBefore, int heightBefore) {
    const float cx = static_cast<float>(edges.cols / 2);
    const float cy = static_cast<float>(edges.rows / 2);
    const float hw = static_cast<float>(widthBefore / 2);
    const float hh = static_cast<float>(heightBefore / 2);
    const double t0 = angle / 180.0 * CV_PI;
    for (int r = 0; r < edges.rows; ++r) {
        uint8_t* row = edges.ptr<uint8_t>(r);
        for (int c = 0; c < edges.cols; ++c) {
            const float dx = static_cast<float>(c) - cx;
            const float dy = static_cast<float>(r) - cy;
            const float d = std::sqrt(dx * dx + dy * dy);
            const float phi = std::atan(dy / dx);
            if (std::isnan(phi)) continue;  // the centre itself
            const float u = static_cast<float>(std::cos(static_cast<double>(phi) + t0) * d);
            const float v = static_cast<float>(std::sin(static_cast<double>(phi) + t0) * d);
            if (std::fabs(u) >= hw || std::fabs(v) >= hh) row[c] = 0;
        }
    }
}

}  // namespace

// ---- blob step ----

std::vector<std::vector<uint32_t>> regionHistograms(const cv::Mat& image, const std::vector<cv::Rect>& regions) {
    CV_Assert(image.type() == CV_8UC1);
    // The picture is cut at every region edge into cells; each cell is counted in one pass
    // and every region is the sum of the cells it covers. Counts are whole numbers: the
    // sums are those of counting each region on its own.
    std::vector<int> rowCuts = {0, image.rows}, colCuts = {0, image.cols};
    for (const cv::Rect& r : regions) {
        CV_Assert(r.x >= 0 && r.y >= 0 && r.x + r.width <= image.cols && r.y + r.height <= image.rows);
        rowCuts.push_back(r.y);
        rowCuts.push_back(r.y + r.height);
        colCuts.push_back(r.x);
        colCuts.push_back(r.x + r.width);
    }
    for (std::vector<int>* cuts : {&rowCuts, &colCuts}) {
        std::sort(cuts->begin(), cuts->end());
        cuts->erase(std::unique(cuts->begin(), cuts->end()), cuts->end());
    }
    const size_t cellRows = rowCuts.size() - 1, cellCols = colCuts.size() - 1;
    std::vector<std::vector<uint32_t>> cells(cellRows * cellCols, std::vector<uint32_t>(256, 0u));
    for (size_t i = 0; i < cellRows; ++i)
        for (int r = rowCuts[i]; r < rowCuts[i + 1]; ++r) {
            const uint8_t* p = image.ptr<uint8_t>(r);
            for (size_t j = 0; j < cellCols; ++j) {
                uint32_t* h = cells[i * cellCols + j].data();
                for (int c = colCuts[j]; c < colCuts[j + 1]; ++c) ++h[p[c]];
            }
        }
    std::vector<std::vector<uint32_t>> out;
    for (const cv::Rect& r : regions) {
        std::vector<uint32_t> h(256, 0u);
        for (size_t i = 0; i < cellRows; ++i) {
            if (rowCuts[i] < r.y || rowCuts[i + 1] > r.y + r.height) continue;
            for (size_t j = 0; j < cellCols; ++j) {
                if (colCuts[j] < r.x || colCuts[j + 1] > r.x + r.width) continue;
                const std::vector<uint32_t>& cell = cells[i * cellCols + j];
                for (int v = 0; v < 256; ++v) h[static_cast<size_t>(v)] += cell[static_cast<size_t>(v)];
            }
        }
        out.push_back(std::move(h));
    }
    return out;
}

std::vector<ROI> findBlobFrames(const cv::Mat& image) {
    CV_Assert(image.type() == CV_8UC1);
    const uint32_t W = static_cast<uint32_t>(image.cols);
    const uint32_t H = static_cast<uint32_t>(image.rows);

    Bitmap_Image::Image work(W, H, 1, 1);
    for (uint32_t row = 0; row < H; ++row)
        std::memcpy(work.data() + static_cast<size_t>(row) * work.rowSize(), image.ptr<uint8_t>(static_cast<int>(row)),
                    W);

    // Thresholds of four overlapping strips: top, bottom, left and right two thirds.
    const uint32_t twoThirdsH = static_cast<uint32_t>(2ull * H / 3);
    const uint32_t twoThirdsW = static_cast<uint32_t>(2ull * W / 3);
    const std::vector<cv::Rect> strips = {
        cv::Rect(0, 0, static_cast<int>(W), static_cast<int>(twoThirdsH)),
        cv::Rect(0, static_cast<int>(H / 3), static_cast<int>(W), static_cast<int>(twoThirdsH)),
        cv::Rect(0, 0, static_cast<int>(twoThirdsW), static_cast<int>(H)),
        cv::Rect(static_cast<int>(W / 3), 0, static_cast<int>(twoThirdsW), static_cast<int>(H)),
        cv::Rect(0, 0, static_cast<int>(W), static_cast<int>(H)),
    };
    std::vector<std::vector<uint32_t>> histograms;
    if (twoThirdsH > 0 && twoThirdsW > 0) {
        histograms = regionHistograms(image, strips);
    } else {
        // Strips without a row or a column: the library's own histogram refuses them.
        histograms.resize(strips.size());
        for (size_t k = 0; k < strips.size(); ++k)
            Image_Function::Histogram(work, static_cast<uint32_t>(strips[k].x), static_cast<uint32_t>(strips[k].y),
                                      static_cast<uint32_t>(strips[k].width), static_cast<uint32_t>(strips[k].height),
                                      histograms[k]);
    }
    std::vector<uint8_t> thresholds;
    for (size_t k = 0; k < 4; ++k) thresholds.push_back(Image_Function::GetThreshold(histograms[k]));

    const auto spread = std::minmax_element(thresholds.begin(), thresholds.end());
    if (*spread.second - *spread.first > 5) return {};

    std::vector<uint32_t>& histogram = histograms[4];
    const uint8_t t = Image_Function::GetThreshold(histogram);

    // Class means and the dark share from the histogram, in 64 bits.
    uint64_t darkCount = 0, darkSum = 0, brightCount = 0, brightSum = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        if (i < t) {
            darkCount += histogram[i];
            darkSum += static_cast<uint64_t>(i) * histogram[i];
        } else {
            brightCount += histogram[i];
            brightSum += static_cast<uint64_t>(i) * histogram[i];
        }
    }
    const uint64_t a = darkCount > 0 ? darkSum / darkCount : 0;
    const uint64_t b = brightCount > 0 ? brightSum / brightCount : 0;
    const uint64_t p = darkCount * 100 / W / H;

    if (!(3 * a <= b && a + 64 <= b && p >= 10 && p <= 95)) return {};

    Bitmap_Image::Image binary = Image_Function::Threshold(work, t);
    Image_Function::BinaryErode(binary, 5, 5);
    Image_Function::BinaryDilate(binary, 5, 5);

    // The blobs of the binary picture (all pixels at or above 1), read in place.
    const std::vector<BinaryBlob> blobs =
        binaryBlobs(cv::Mat(static_cast<int>(H), static_cast<int>(W), CV_8UC1, binary.data(), binary.rowSize()));
    if (blobs.empty()) return {};

    // The first of the largest.
    uint64_t bestSize = blobs[0].size;
    for (const BinaryBlob& blob : blobs) bestSize = std::max(bestSize, blob.size);
    if (bestSize * 100 / W / H < 5) return {};

    // A blob's box ends one past its last column and row; at the image border that
    // would lie outside the image, so it is limited to the last column and row.
    std::vector<ROI> frames;
    for (const BinaryBlob& blob : blobs) {
        if (blob.size <= bestSize / 3) continue;
        ROI frame = blob.box;
        frame.x2 = std::min(frame.x2, static_cast<int>(W) - 1);
        frame.y2 = std::min(frame.y2, static_cast<int>(H) - 1);
        frames.push_back(frame);
    }
    return frames;
}

std::vector<BinaryBlob> binaryBlobs(const cv::Mat& binary) {
    CV_Assert(binary.type() == CV_8UC1);
    // OpenCV's connected-component labelling counts each blob's pixels and bounds its box
    // without growing every blob pixel by pixel. Its label order is its own: the blobs are
    // put in the order in which a row-by-row scan of the labels meets them.
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S);
    std::vector<int64_t> first(static_cast<size_t>(std::max(n, 1)), -1);
    int unseen = n - 1;
    for (int r = 0; r < labels.rows && unseen > 0; ++r) {
        const int* row = labels.ptr<int>(r);
        for (int c = 0; c < labels.cols; ++c) {
            const int l = row[c];
            if (l > 0 && first[static_cast<size_t>(l)] < 0) {
                first[static_cast<size_t>(l)] = static_cast<int64_t>(r) * labels.cols + c;
                --unseen;
            }
        }
    }
    std::vector<int> order;
    for (int l = 1; l < n; ++l) order.push_back(l);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return first[a] < first[b]; });

    std::vector<BinaryBlob> blobs;
    blobs.reserve(order.size());
    for (const int l : order) {
        BinaryBlob blob;
        blob.size = static_cast<uint64_t>(stats.at<int>(l, cv::CC_STAT_AREA));
        blob.box.x1 = stats.at<int>(l, cv::CC_STAT_LEFT);
        blob.box.y1 = stats.at<int>(l, cv::CC_STAT_TOP);
        blob.box.x2 = blob.box.x1 + stats.at<int>(l, cv::CC_STAT_WIDTH);
        blob.box.y2 = blob.box.y1 + stats.at<int>(l, cv::CC_STAT_HEIGHT);
        blobs.push_back(blob);
    }
    return blobs;
}

// ---- rotation and tilt ----

void rotateImage(const cv::Mat& src, cv::Mat& dst, float angle, int background) {
    CV_Assert(std::isfinite(angle));
    const cv::Mat source = src.clone();

    const int64_t cols = source.cols;
    const int64_t rows = source.rows;
    const int D = static_cast<int>(std::sqrt(static_cast<double>(cols * cols + rows * rows)));
    const double fill = background == 1 ? 65536.0 : 0.0;
    const int top = static_cast<int>((D - rows) / 2);
    const int left = static_cast<int>((D - cols) / 2);

    cv::Mat canvas = fill * cv::Mat::ones(D, D, source.type());
    source.copyTo(canvas(cv::Rect(left, top, source.cols, source.rows)));

    const cv::Mat M = cv::getRotationMatrix2D(cv::Point2f(D * 0.5f, D * 0.5f), static_cast<double>(angle), 1.0);
    cv::Mat warped;
    cv::warpAffine(canvas, warped, M, cv::Size(D, D), cvcompat::INTER_CUBIC, cvcompat::BORDER_CONSTANT,
                   cv::Scalar(fill, fill, fill, 0));

    const double l = left, t = top, r = left + cols, b = top + rows;
    const cv::Mat corners = (cv::Mat_<double>(3, 4) << l, r, l, r, t, t, b, b, 1, 1, 1, 1);
    const cv::Mat turned = M * corners;

    double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    cv::minMaxLoc(turned.row(0), &xMin, &xMax);
    cv::minMaxLoc(turned.row(1), &yMin, &yMax);
    // Truncated corners can lie one pixel beyond the canvas near odd multiples of 45
    // degrees; the crop is kept inside it.
    const int x0 = std::max(0, static_cast<int>(xMin));
    const int y0 = std::max(0, static_cast<int>(yMin));
    const int x1 = std::min(D, static_cast<int>(xMax));
    const int y1 = std::min(D, static_cast<int>(yMax));

    dst = warped(cv::Rect(x0, y0, x1 - x0, y1 - y0)).clone();
}

void compute_angles(std::vector<float>& angles, const std::vector<std::vector<cv::Point>>& contours,
                    const cv::Size& size, float max_angle) {
    angles.clear();
    const int W1 = size.width - 1;
    const int H1 = size.height - 1;
    for (const std::vector<cv::Point>& contour : contours) {
        float weighted = 0.0f;
        float total = 0.0f;
        const size_t n = contour.size();
        for (size_t i = 0; i < n; ++i) {
            const cv::Point& p = contour[i];
            const cv::Point& q = contour[(i + 1) % n];
            if (p.x == 0 && q.x == 0) continue;
            if (p.x == W1 && q.x == W1) continue;
            if (p.y == 0 && q.y == 0) continue;
            if (p.y == H1 && q.y == H1) continue;

            const float a =
                p.x == q.x ? 1.5707964f : std::atan(static_cast<float>(p.y - q.y) / static_cast<float>(p.x - q.x));
            if (std::fabs(a) > max_angle) continue;

            const float dx = static_cast<float>(p.x) - static_cast<float>(q.x);
            const float dy = static_cast<float>(p.y) - static_cast<float>(q.y);
            const float len = std::sqrt(dx * dx + dy * dy);
            weighted += a * len;
            total += len;
        }
        // No counted length: no measurable tilt.
        angles.push_back(total > 0.0f ? weighted / total : 0.0f);
    }
}

// ---- overlap filter and median ----

bool AutoFrame::sortROIBasedArea::operator()(const ROI& a, const ROI& b) const {
    return static_cast<float>(frameArea(a)) > static_cast<float>(frameArea(b));
}

bool AutoFrame::sortROIBasedPosition::operator()(const ROI& a, const ROI& b) const {
    return 0.5 * a.x1 + a.y1 < 0.5 * b.x1 + b.y1;
}

void AutoFrame::filterROI(std::vector<ROI>& in, std::vector<ROI>& out) {
    std::sort(in.begin(), in.end(), sortROIBasedArea());
    out.clear();

    for (size_t i = 0; i < in.size(); ++i) {
        const ROI& r = in[i];
        const float areaR = static_cast<float>(frameArea(r));
        std::cout << "i: " << i << std::endl;
        std::cout << "roi_area_1: " << areaR << std::endl;
        std::cout << "roi_list_out.size(): " << out.size() << std::endl;
        if (out.empty()) {
            out.push_back(r);
            std::cout << "add 1st roi" << std::endl;
            continue;
        }

        bool dropped = false;
        for (size_t j = 0; j < out.size(); ++j) {
            const ROI& o = out[j];
            const int64_t w = static_cast<int64_t>(std::min(r.x2, o.x2)) - std::max(r.x1, o.x1);
            const int64_t h = static_cast<int64_t>(std::min(r.y2, o.y2)) - std::max(r.y1, o.y1);
            const float overlap = static_cast<float>(static_cast<double>(std::max<int64_t>(w, 0)) *
                                                     static_cast<double>(std::max<int64_t>(h, 0)));
            const float areaO = static_cast<float>(frameArea(o));
            util::printROI(r);
            util::printROI(o);
            std::cout << "overlap_area: " << overlap << std::endl;
            std::cout << "roi_area_1: " << areaR << std::endl;
            std::cout << "roi_area_2: " << areaO << std::endl;
            if (static_cast<double>(overlap) > 0.9 * static_cast<double>(std::min(areaO, areaR))) {
                dropped = true;
                break;
            }
        }
        if (!dropped) {
            std::cout << "add " << std::endl;
            out.push_back(r);
        }
    }

    std::sort(out.begin(), out.end(), sortROIBasedPosition());
}

double computeMedian(const cv::Mat& image) { return util::histogramMedian(image); }

// ---- frame detection ----

namespace {

// The picture as 8-bit grey, as stored.
cv::Mat asStoredGrey(const Image& image) {
    return decodeImage(image, cvcompat::LOAD_GRAYSCALE | cvcompat::LOAD_AS_STORED);
}

using ROI = BandLaneDetection::ROI;

// The contour pipeline's edge image: the picture smoothed and stretched, brought to 300
// pixels on the longer side, cleared of its uneven background, edge-detected, turned by
// the rotation angle and closed. scale is the factor to that working size and area the
// working picture's pixel count before turning.
cv::Mat frameEdges(cv::Mat work, float angle, float& scale, int& area) {
    const int rows0 = work.rows;
    const int cols0 = work.cols;
    cv::blur(work, work, cv::Size(3, 3), cv::Point(-1, -1), cvcompat::BORDER_DEFAULT);
    cv::normalize(work, work, 0, 255, cv::NORM_MINMAX);
    cv::medianBlur(work, work, 3);

    // The contour pipeline works at 300 pixels on the longer side, whatever the input.
    const float s = 300.0f / static_cast<float>(std::max(rows0, cols0));
    const int newWidth = static_cast<int>(static_cast<float>(cols0) * s);
    const int newHeight = static_cast<int>(static_cast<float>(rows0) * s);
    cv::resize(work, work, cv::Size(newWidth, newHeight), 0, 0, cvcompat::INTER_LINEAR);
    scale = s;
    area = work.rows * work.cols;
    const int widthBefore = work.cols;
    const int heightBefore = work.rows;

    // Uneven background: subtract the white top-hat, a window of about 2 % of the side.
    const int k = std::max(work.rows, work.cols) / 100;
    const cv::Mat element =
        cv::getStructuringElement(cvcompat::MORPH_RECT, cv::Size(2 * k + 1, 2 * k + 1), cv::Point(k, k));
    cv::Mat topHat;
    cv::morphologyEx(work.clone(), topHat, cvcompat::MORPH_TOPHAT, element, cv::Point(-1, -1), 1,
                     cvcompat::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    cv::subtract(work, topHat, work);
    cv::medianBlur(work, work, 5);

    cv::Canny(work, work, 1000.0, 500.0, 5, false);
    std::cout << "After Canny, image.type: " << work.type() << std::endl;
    std::cout << "ratation_angle: " << angle << " degree" << std::endl;

    if (std::fabs(angle) > 0.5f) {
        rotateImage(work, work, angle, 1);
        if (work.rows >= 1) blankOutsideTurnedPicture(work, angle, widthBefore, heightBefore);
    }

    cv::morphologyEx(work, work, cvcompat::MORPH_CLOSE, cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), 1,
                     cvcompat::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    return work;
}

// Convex hulls of the outer contours whose area lies between a sixteenth and fifteen
// sixteenths of the working picture.
std::vector<std::vector<cv::Point>> frameHulls(const cv::Mat& edges, int area) {
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(edges, contours, hierarchy, cvcompat::RETR_EXTERNAL, cvcompat::CHAIN_APPROX_NONE, cv::Point(0, 0));
    for (std::vector<cv::Point>& contour : contours) {
        std::vector<cv::Point> hull;
        cv::convexHull(contour, hull, false, true);
        contour.swap(hull);
    }
    std::cout << "contours_all.size(): " << contours.size() << std::endl;

    const double minA = static_cast<float>(area) * 0.0625f;
    const double maxA = static_cast<float>(area) * 0.9375f;
    std::vector<std::vector<cv::Point>> hulls;
    for (const std::vector<cv::Point>& hull : contours) {
        const double a = cv::contourArea(hull, false);
        if (minA < a && a < maxA) hulls.push_back(hull);
    }
    return hulls;
}

// Each frame's angle is logged only; the frames themselves stay upright boxes.
void reportFrameAngles(const std::vector<std::vector<cv::Point>>& hulls, const cv::Size& size) {
    std::vector<float> angles;
    compute_angles(angles, hulls, size, 0.34906584f);
    std::cout.flush();
    std::puts("Computed rotate angle for each frame:");
    for (size_t i = 0; i < angles.size(); ++i)
        std::printf("frame[%lu], angle: %.3f\n", static_cast<unsigned long>(i), static_cast<double>(angles[i]));
    std::fflush(stdout);
}

// Each hull's bounding box back at the picture's own size, kept when it is not a thin
// sliver and does not cover nearly the whole picture.
void framesFromHulls(const std::vector<std::vector<cv::Point>>& hulls, float s, int rows0, int cols0,
                     std::vector<ROI>& frames) {
    const int maxW = static_cast<int>(cols0 * 19.0 / 20.0);
    const int maxH = static_cast<int>(rows0 * 19.0 / 20.0);
    for (const std::vector<cv::Point>& hull : hulls) {
        const cv::Rect r = cv::boundingRect(hull);
        const int X1 = std::min(static_cast<int>(std::round(static_cast<float>(r.x) / s)), cols0 - 1);
        const int Y1 = std::min(static_cast<int>(std::round(static_cast<float>(r.y) / s)), rows0 - 1);
        const int X2 = std::min(static_cast<int>(std::round(static_cast<float>(r.x + r.width) / s)), cols0 - 1);
        const int Y2 = std::min(static_cast<int>(std::round(static_cast<float>(r.y + r.height) / s)), rows0 - 1);

        const int w = X2 - X1;
        const int h = Y2 - Y1;
        const float ratio = static_cast<float>(std::min(w, h)) / static_cast<float>(std::max(w, h));
        std::cout << "roi_ratio_wh: " << ratio << std::endl;
        std::cout << "roi_width: " << w << std::endl;
        std::cout << "roi_height: " << h << std::endl;
        std::cout << "max_width: " << maxW << std::endl;
        std::cout << "max_height: " << maxH << std::endl;

        if (ratio > 0.3f && !(w >= maxW && h >= maxH)) {
            std::cout << "valid contour" << std::endl;
            ROI frame;
            frame.x1 = X1;
            frame.y1 = Y1;
            frame.x2 = X2;
            frame.y2 = Y2;
            frames.push_back(frame);
        }
    }
}

}  // namespace

void AutoFrame::runAutoFrameDetection(const Image& image, std::vector<ROI>& frames, float angle, ImageMode mode) {
    cv::Mat work = asStoredGrey(image);
    std::cout << " --- Frame detection: input image type is " << work.type() << ", width " << work.cols << ", height "
              << work.rows << std::endl;

    if (mode == ImageMode_Vis) {
        std::cout << "VIS" << std::endl;
        if (!work.empty()) cv::bitwise_not(work, work);
    }

    if (work.empty() || work.total() == 0) {
        std::cout << "image is not found\n";
        return;
    }

    if (mode != ImageMode_Vis) {
        frames = findBlobFrames(work);
        if (!frames.empty()) return;
    }

    const int rows0 = work.rows;
    const int cols0 = work.cols;
    float s = 1.0f;
    int A = 0;
    const cv::Mat edges = frameEdges(work, angle, s, A);
    const std::vector<std::vector<cv::Point>> hulls = frameHulls(edges, A);
    reportFrameAngles(hulls, cv::Size(edges.cols, edges.rows));

    std::cout << "scale_factor: " << s << std::endl;
    std::cout << "contours.size(): " << hulls.size() << std::endl;
    framesFromHulls(hulls, s, rows0, cols0, frames);

    if (frames.empty()) {
        ROI whole;
        whole.x2 = cols0 - 1;
        whole.y2 = rows0 - 1;
        frames.push_back(whole);
    }

    std::cout << "before filterROI, roi_list.size(): " << frames.size() << std::endl;
    std::vector<ROI> out;
    filterROI(frames, out);
    frames = out;

    std::cout << " --- Frame detection: the number of frames after filtering ROI is " << frames.size() << std::endl;
    for (size_t i = 0; i < frames.size(); ++i) {
        std::cout << "  --- frame " << (i + 1) << ": [" << frames[i].x1 << ", " << frames[i].y1 << "], ["
                  << frames[i].x2 << ", " << frames[i].y2 << "]" << std::endl;
    }
}

}  // namespace qxalgo
