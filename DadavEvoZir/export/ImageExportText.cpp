// Colours and text of every export drawing: the fixed colour table, text drawn, measured
// and fitted to an annotation box in one font, and a separately drawn text layer composed
// onto a picture.
#include "ImageExport.h"
#include "ImageExportDrawingLimits.h"
#include "ImageExportTextMeasure.h"
#include "ImageExportUnicodeText.h"
#include "PixelGeometry.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <iostream>

namespace Export {

namespace {

constexpr int kFontFace = cvcompat::FONT_HERSHEY_SIMPLEX;

// The colour texts the host and the export use. Every row's colour is its text read as
// red, green, blue, except "#000000": pure black ink would be taken for the empty
// background of a text layer, so it is drawn a shade lighter (see overlayText).
// Two keys stand twice with equal colours; the first match wins either way.
constexpr const char* kColourKeys[] = {
    "#92F22A", "#FD5B03", "#F7A5A7", "#BFCC5A", "#FF7416", "#FEC606", "#E3000E", "#1DABB8", "#FF6766",
    "#EB9532", "#8870FF", "#2C82C9", "#BB3658", "#64DDBB", "#3D8EB9", "#D8335B", "#5659C9", "#FF7E55",
    "#44BBFF", "#A42A15", "#AE44C8", "#5991B1", "#F31D2F", "#BB1F5C", "#702A87", "#AA99BA", "#D33257",
    "#3D8EB9",
    // the export's own drawing colours
    "#FABF08", "#3742FA", "#FF0059", "#1DE9B6", "#E408B5", "#18FFFF", "#25E4A4", "#25E4A4", "#5C6B75",
    "#00FFFF", "#FF5000", "#FF0000", "#00FF00", "#0000FF", "#007FFF", "#FFA500", "#E82064", "#ADFF2F",
    "#009600", "#FFFF00", "#663300", "#9933FF", "#FF00FF", "#FFFFFF", "#000000",
};

struct ColourRow {
    std::string key;
    cv::Scalar colour;
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return c - 'A' + 10;  // the table holds upper-case digits only
}

double hexByte(const char* twoDigits) { return hexDigit(twoDigits[0]) * 16 + hexDigit(twoDigits[1]); }

// Built on first use rather than at load time, so that no other unit's load-time
// initialiser can find it unbuilt.
const std::vector<ColourRow>& colourTable() {
    static const std::vector<ColourRow> table = [] {
        std::vector<ColourRow> rows;
        for (const char* key : kColourKeys) {
            const std::string text(key);
            cv::Scalar colour(hexByte(key + 5), hexByte(key + 3), hexByte(key + 1), 0);
            if (text == "#000000") colour = cv::Scalar(13, 13, 13, 0);
            rows.push_back({text, colour});
        }
        return rows;
    }();
    return table;
}

cv::Size measureWithOpenCv(const std::string& text, double fontScale, int thickness) {
    return calculateTextSize(text, fontScale, thickness);
}

TextMeasure boxFitMeasure = measureWithOpenCv;

}  // namespace

TextMeasure setTextMeasureForBoxFit(TextMeasure measure) {
    const TextMeasure previous = boxFitMeasure;
    boxFitMeasure = measure ? measure : measureWithOpenCv;
    return previous;
}

cv::Scalar hex2bgr(std::string colour) {
    for (const ColourRow& row : colourTable())
        if (row.key == colour) return row.colour;
    return cv::Scalar(8, 191, 250, 0);
}

void drawText(cv::Mat& image, std::string text, cv::Point origin, cv::Scalar colour, double fontScale,
              int thickness) {
    // The label font knows ASCII only; other letters go to the Unicode font when there is one.
    if (!isPlainAscii(text) && drawUnicodeText(image, text, origin, colour, fontScale, thickness)) return;
    cv::putText(image, text, origin, kFontFace, fontScale, colour, thickness, cvcompat::LINE_8, false);
}

void drawLine(cv::Mat& image, cv::Point from, cv::Point to, int thickness) {
    cv::line(image, from, to, hex2bgr(laneColor), thickness, cvcompat::LINE_AA, 0);
}

void drawLine(cv::Mat& image, cv::Point from, cv::Point to, std::string colour, int thickness, int lineType) {
    cv::line(image, from, to, hex2bgr(colour), thickness, lineType, 0);
}

namespace {

std::atomic<std::uint64_t> shapings{0};
thread_local ExportTextCache* currentText = nullptr;

// The label font's advance of each byte at scale 1, what OpenCV's getTextSize adds up for
// it (a byte it has no glyph for is drawn, and measured, as "?").
const std::vector<int>& byteAdvances() {
    static const std::vector<int> table = [] {
        std::vector<int> advances(256);
        int below = 0;
        for (int c = 0; c < 256; ++c)
            advances[static_cast<std::size_t>(c)] =
                cv::getTextSize(std::string(1, static_cast<char>(c)), kFontFace, 1.0, 0, &below).width;
        return advances;
    }();
    return table;
}

// An ASCII text measured in the label font as getTextSize measures it: the glyph advances
// times the scale summed in order, plus the thickness; height and baseline do not depend on
// the text. The advances are looked up once per text of an export.
cv::Size hersheyTextSize(const std::string& text, double fontScale, int thickness) {
    ExportTextCache* cache = currentText;
    if (!cache || !drawinglimits::drawableFontScale(fontScale)) {
        countTextShaping();
        return cv::getTextSize(text, kFontFace, fontScale, thickness, &baseline);
    }
    // A map's elements stay where they are as others are added, and an entry never changes
    // once made: it is read after the lock is let go.
    const std::vector<int>* advances = nullptr;
    {
        std::lock_guard<std::mutex> lock(cache->mutex);
        auto found = cache->advances.find(text);
        if (found == cache->advances.end()) {
            countTextShaping();
            const std::vector<int>& table = byteAdvances();
            std::vector<int> glyphs;
            glyphs.reserve(text.size());
            for (const char c : text) glyphs.push_back(table[static_cast<unsigned char>(c)]);
            found = cache->advances.emplace(text, std::move(glyphs)).first;
        }
        advances = &found->second;
    }
    cv::Size size = cv::getTextSize(std::string(), kFontFace, fontScale, thickness, &baseline);
    double across = 0.0;
    for (const int advance : *advances) across += advance * fontScale;
    size.width = cvRound(across + thickness);
    return size;
}

}  // namespace

ExportTextCache* ExportTextCache::current() { return currentText; }

ExportTextCache::Scope::Scope(ExportTextCache* cache) : outer_(currentText) { currentText = cache; }

ExportTextCache::Scope::~Scope() { currentText = outer_; }

const FittedLabel* fittedLabel(const LabelId& id) {
    ExportTextCache* cache = currentText;
    if (!cache) return nullptr;
    std::lock_guard<std::mutex> lock(cache->mutex);
    const auto found = cache->fits.find(id);
    return found == cache->fits.end() ? nullptr : &found->second;
}

std::uint64_t textShapingCount() { return shapings.load(); }

void countTextShaping() { shapings.fetch_add(1); }

cv::Size calculateTextSize(std::string text, double fontScale, int thickness) {
    cv::Size size;
    if (!isPlainAscii(text) && calculateUnicodeTextSize(text, fontScale, thickness, size, baseline)) return size;
    return hersheyTextSize(text, fontScale, thickness);
}

void overlayTextPart(const cv::Mat& layerPart, cv::Mat& image, cv::Rect part) {
    if (image.type() != CV_8UC3) {
        cv::Mat picture;
        imgConvertTo(image, picture, 8, 3);
        image = picture;
    }
    if (part.empty()) return;
    cv::Mat target = image(part);
    cv::Mat grey;
    imgConvertTo(layerPart, grey, 8, 1);
    // Dark layer pixels are the layer's background: near-black anti-aliasing fringes must
    // not cut holes into the picture.
    cv::threshold(grey, grey, 10, 255, cvcompat::THRESH_BINARY_INV);
    cv::Mat mask;
    imgConvertTo(grey, mask, 8, 3);
    cv::bitwise_and(target, mask, target);
    cv::add(target, layerPart, target);
}

void overlayText(cv::Mat textLayer, cv::Mat& image) {
    // Only an 8-bit colour layer of the picture's size can be added to it.
    if (textLayer.type() != CV_8UC3 || textLayer.size() != image.size()) {
        CV_Error(cv::Error::StsUnmatchedSizes, "the text layer is not an 8-bit colour picture of the picture's size");
    }
    // Where the layer is black the picture keeps its pixels (black is background and adds
    // nothing), so only the part with ink is composed.
    const cv::Rect ink = inkBounds(textLayer);
    overlayTextPart(textLayer(ink), image, ink);
}

namespace {

std::uint64_t word(const uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The index of the first byte of p[0, n) that is not 0, or n: a layer is as large as the
// export picture and mostly black, so the bytes are read 32 and 8 at a time.
std::size_t firstInk(const uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
        if ((word(p + i) | word(p + i + 8) | word(p + i + 16) | word(p + i + 24)) != 0) break;
    for (; i + 8 <= n; i += 8)
        if (word(p + i) != 0) break;
    for (; i < n; ++i)
        if (p[i] != 0) return i;
    return n;
}

// The index past the last byte of p[0, n) that is not 0, or 0.
std::size_t pastLastInk(const uint8_t* p, std::size_t n) {
    std::size_t i = n;
    for (; i >= 32; i -= 32)
        if ((word(p + i - 32) | word(p + i - 24) | word(p + i - 16) | word(p + i - 8)) != 0) break;
    for (; i >= 8; i -= 8)
        if (word(p + i - 8) != 0) break;
    for (; i > 0; --i)
        if (p[i - 1] != 0) return i;
    return 0;
}

// inkBounds of an 8-bit layer, scanned row by row (a comparison picture of its size would
// take as much memory again); with `band` above 0, also the ink of each band of that many
// rows (band k holding rows k * band on): the rows of the band and the columns its ink
// spans, one rectangle for each band with ink, in order.
cv::Rect scanInk(const cv::Mat& layer, int band, std::vector<cv::Rect>* bands) {
    const std::size_t channels = static_cast<std::size_t>(layer.channels());
    const std::size_t bytes = static_cast<std::size_t>(layer.cols) * channels;
    int top = -1, bottom = -1;
    std::size_t first = bytes, last = 0;
    std::size_t bandFirst = bytes, bandLast = 0;
    bool bandInk = false;
    for (int y = 0; y < layer.rows; ++y) {
        const uint8_t* row = layer.ptr<uint8_t>(y);
        const std::size_t a = firstInk(row, bytes);
        if (a < bytes) {
            if (top < 0) top = y;
            bottom = y;
            const std::size_t b = pastLastInk(row, bytes) - 1;
            first = std::min(first, a);
            last = std::max(last, b);
            bandFirst = std::min(bandFirst, a);
            bandLast = std::max(bandLast, b);
            bandInk = true;
        }
        if (bands && band > 0 && ((y + 1) % band == 0 || y + 1 == layer.rows)) {
            if (bandInk) {
                const int from = static_cast<int>(bandFirst / channels);
                const int to = static_cast<int>(bandLast / channels);
                const int bandTop = y / band * band;
                bands->emplace_back(from, bandTop, to - from + 1, y + 1 - bandTop);
            }
            bandFirst = bytes;
            bandLast = 0;
            bandInk = false;
        }
    }
    if (top < 0) return cv::Rect();
    const int left = static_cast<int>(first / channels);
    const int right = static_cast<int>(last / channels);
    return cv::Rect(left, top, right - left + 1, bottom - top + 1);
}

}  // namespace

cv::Rect inkBounds(const cv::Mat& layer) {
    const int channels = layer.channels();
    if (layer.depth() == CV_8U && !layer.empty()) return scanInk(layer, 0, nullptr);
    const cv::Mat ink = layer.reshape(1, layer.rows) != 0;
    const cv::Rect values = cv::boundingRect(ink);
    if (values.empty()) return cv::Rect();
    const int first = values.x / channels;
    const int last = (values.x + values.width - 1) / channels;
    return cv::Rect(first, values.y, last - first + 1, values.height);
}

cv::Rect inkBands(const cv::Mat& layer, int band, std::vector<cv::Rect>& bands) {
    bands.clear();
    if (layer.depth() != CV_8U || layer.empty()) {
        const cv::Rect ink = inkBounds(layer);
        if (!ink.empty()) bands.push_back(ink);
        return ink;
    }
    return scanInk(layer, band, &bands);
}

void getAnnotationTextCenter(std::vector<std::string> lines, int& halfWidth, int& halfHeight, double fontScale,
                             int thickness) {
    halfWidth = 0;
    halfHeight = 0;
    int widest = 0;
    std::int64_t heightSum = 0;
    for (const std::string& line : lines) {
        const cv::Size size = calculateTextSize(line, fontScale, thickness);
        heightSum += size.height;
        if (size.width > widest) widest = size.width;
    }
    halfWidth = widest / 2;
    halfHeight = qxalgo::pixelgeometry::saturateToInt(static_cast<long long>(heightSum / 2));
}

void calculateTextAnnotationFontSetting(Annotation annotation, scaleRatio ratio, double& fontScale,
                                        int& thickness) {
    int letterBaseline = 0;
    const cv::Size letter = cv::getTextSize("A", kFontFace, 1.0, 1, &letterBaseline);
    const double factor = static_cast<double>(annotation.exportTextSize) / letter.height * ratio.height;
    fontScale = 1.0 * factor;
    // A ratio from a degenerate layout can be infinite or NaN; such a thickness is no
    // integer at all, so it saturates (NaN gives 0) instead of being undefined.
    thickness = qxalgo::pixelgeometry::saturateToInt(std::ceil(1.0 * factor));
}

bool hasUsableTextSize(const Annotation& annotation, scaleRatio ratio) {
    if (annotation.exportTextSize <= 0) return false;
    double fontScale = 0.0;
    int thickness = 0;
    calculateTextAnnotationFontSetting(annotation, ratio, fontScale, thickness);
    return drawinglimits::drawableFontScale(fontScale);
}

void textAnnotationSizeForBox(Annotation annotation, double& fontScale, int& thickness) {
    try {
        const int letterWidth = boxFitMeasure("A", fontScale, thickness).width;
        if (annotation.text.empty()) return;
        // Computed in double: request boxes can span the whole int range.
        const double boxWidth = static_cast<double>(annotation.roi.x2) - static_cast<double>(annotation.roi.x1);
        const std::int64_t target = qxalgo::pixelgeometry::saturateToInt(boxWidth - 0.3 * letterWidth);

        int widest = 0;
        int widestIndex = -1;
        for (std::size_t i = 0; i < annotation.text.size(); ++i) {
            const int width = boxFitMeasure(annotation.text[i], fontScale, thickness).width;
            if (width > widest) {
                widest = width;
                widestIndex = static_cast<int>(i);
            }
        }
        if (widestIndex < 0 || widest == target) return;

        const std::string& line = annotation.text[static_cast<std::size_t>(widestIndex)];
        double high = fontScale;
        double low = 0.5 * high;
        // Written so that a NaN scale stops here too.
        if (!(high >= low)) return;
        for (int step = 0;; ++step) {
            const double mid = low + (high - low) * 0.5;
            const std::int64_t width = boxFitMeasure(line, mid, thickness).width;
            if (step > 9 || (width >= target - 2 && width <= target + 2)) {
                fontScale = mid;
                return;
            }
            if (width < target)
                low = mid;
            else
                high = mid;
        }
    } catch (const qxalgo::Exception& e) {
        tellDrawingLine(e.what());
        tellDrawingLine("Error in function textAnnotationSizeForBox()");
    } catch (...) {
        tellDrawingLine("Error in function textAnnotationSizeForBox()");
    }
}

namespace {
thread_local HeldDrawingLines* heldLines = nullptr;
}  // namespace

HeldDrawingLines::HeldDrawingLines() : outer_(heldLines) { heldLines = this; }

HeldDrawingLines::~HeldDrawingLines() { heldLines = outer_; }

void tellDrawingLine(const std::string& line) {
    if (heldLines) {
        heldLines->lines.push_back(line);
    } else {
        std::cout << line << std::endl;
    }
}

}  // namespace Export
