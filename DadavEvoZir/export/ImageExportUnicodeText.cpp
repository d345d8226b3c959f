// Text beyond ASCII, drawn with DejaVu Sans through OpenCV's FreeType module.
//
// A text is rendered once onto a black scratch picture with the glyphs filled and not
// blended (as the label font draws, 8-connected, so that the ink keeps its colour exactly
// through a text layer's threshold), turned into a mask, and the mask's ink is both the
// measurement and the drawing: what calculateTextSize answers is what drawText inks, by
// construction. The font's size in pixels is chosen so that its "H" inks as many rows as
// the label font's "H" at the same scale and thickness, and stands on the same row. The
// stems follow the thickness: where it is heavier than the font's own stems the mask is
// widened by the difference; where it is lighter the mask is thinned towards it, but by
// no more than 40 % of a stem, so that the thinner curves and joins of a letter stay whole.
#include "ImageExportUnicodeText.h"

#include "ImageExport.h"
#include "OpenCvCompat.h"

#include <opencv2/freetype.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>

namespace Export {

namespace {

// Past these the text is left to the label font: a glyph of 2048 pixels is 2048 x 2048
// bytes to render, and a scratch picture of 2^24 pixels (48 MB) holds about 200 letters
// at a capital height of 150 pixels, a text of 1200 dpi.
constexpr int kMaxPixelSize = 2048;
constexpr int kMaxThickness = 256;
constexpr double kMaxScratchPixels = 16777216.0;

// DejaVu Sans's stems are about 0.09 of its size in pixels (184 of 2048 font units).
constexpr double kStemPerPixelSize = 0.09;
constexpr double kThinnestStemShare = 0.6;

// The capital height of DejaVu Sans, 1493 of 2048 font units: the first guess of the size
// whose "H" matches the label font's.
constexpr double kCapPerPixelSize = 1493.0 / 2048.0;

std::mutex placesMutex;
std::vector<std::string> placesForTest;
std::atomic<unsigned> fontGeneration{0};
std::atomic<bool> missingFontTold{false};

// How the font draws at one scale and thickness of the label font.
struct FontSetting {
    bool drawable = false;
    int pixelSize = 0;
    int grow = 0;    // columns and rows the mask is widened by
    int shrink = 0;  // columns and rows the mask is thinned by
    int drop = 0;    // rows from the origin down to the font's baseline
};

// One font per thread: a FreeType face is not safe to draw with from two threads.
struct ThreadFont {
    unsigned generation = ~0u;
    cv::Ptr<cv::freetype::FreeType2> face;
    std::map<std::pair<double, int>, FontSetting> settings;
};

thread_local ThreadFont threadFont;

bool readableFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return file.good();
}

cv::Ptr<cv::freetype::FreeType2> loadFace(const std::vector<std::string>& places) {
    for (const std::string& place : places) {
        if (place.empty() || !readableFile(place)) continue;
        try {
            cv::Ptr<cv::freetype::FreeType2> face = cv::freetype::createFreeType2();
            face->loadFontData(place, 0);
            return face;
        } catch (const cv::Exception&) {
            // Not a font FreeType can read: the next place may hold one.
        }
    }
    return {};
}

cv::freetype::FreeType2* face() {
    const unsigned generation = fontGeneration.load();
    if (threadFont.generation != generation) {
        threadFont.generation = generation;
        threadFont.settings.clear();
        const std::vector<std::string> places = unicodeFontPlaces();
        threadFont.face = loadFace(places);
        if (!threadFont.face && !missingFontTold.exchange(true)) {
            std::string looked;
            for (const std::string& place : places) looked += (looked.empty() ? "" : ", ") + place;
            tellDrawingLine("Unicode font not found (looked for " + looked +
                            "): letters beyond ASCII are drawn as ?");
        }
    }
    return threadFont.face.get();
}

// The font's ink of text at pixelSize, widened by grow: a mask of 0 and 255 and the point
// of it that lies on the baseline at the text's start. False when the scratch picture
// would be too large.
bool renderMask(cv::freetype::FreeType2& font, const std::string& text, int pixelSize, int grow, int shrink,
                cv::Mat& mask, cv::Point& baselineStart) {
    int below = 0;
    const cv::Size approximate = font.getTextSize(text, pixelSize, -1, &below);
    // The module's size is approximate: a size in pixels all round leaves room for
    // accents, descenders and overhanging glyphs.
    const int margin = pixelSize + grow + 2;
    const double width = static_cast<double>(std::max(approximate.width, 0)) + 2.0 * margin;
    const double height = static_cast<double>(std::max(approximate.height, 0)) + std::max(below, 0) + 2.0 * margin;
    if (width * height > kMaxScratchPixels) return false;
    cv::Mat scratch(static_cast<int>(height), static_cast<int>(width), CV_8UC3, cv::Scalar::all(0));
    baselineStart = cv::Point(margin, margin + std::max(approximate.height, 0));
    font.putText(scratch, text, baselineStart, pixelSize, cv::Scalar::all(255), -1, cvcompat::LINE_8, true);
    cv::extractChannel(scratch, mask, 0);
    if (grow > 0) {
        const cv::Mat disc = cv::getStructuringElement(cvcompat::MORPH_ELLIPSE, cv::Size(grow + 1, grow + 1));
        cv::dilate(mask, mask, disc);
    }
    if (shrink > 0) {
        const cv::Mat disc = cv::getStructuringElement(cvcompat::MORPH_ELLIPSE, cv::Size(shrink + 1, shrink + 1));
        cv::erode(mask, mask, disc);
    }
    return true;
}

int stemOf(int pixelSize) { return std::max(1, static_cast<int>(std::lround(kStemPerPixelSize * pixelSize))); }

// The rows the label font's "H" inks at this scale and thickness, and its last row below
// the origin.
void labelCap(double fontScale, int thickness, int& rows, int& bottom) {
    int below = 0;
    const cv::Size box = cv::getTextSize("H", cvcompat::FONT_HERSHEY_SIMPLEX, fontScale, thickness, &below);
    const cv::Point origin(thickness + 4, box.height + thickness + 4);
    cv::Mat letter(box.height + 2 * thickness + 8, box.width + 2 * thickness + 8, CV_8UC1, cv::Scalar(0));
    cv::putText(letter, "H", origin, cvcompat::FONT_HERSHEY_SIMPLEX, fontScale, cv::Scalar(255), thickness,
                cvcompat::LINE_8, false);
    const cv::Rect ink = cv::boundingRect(letter);
    rows = ink.height;
    bottom = ink.y + ink.height - 1 - origin.y;
}

// The widening and thinning of the font's stems towards the thickness at this size.
void stemChange(int pixelSize, int thickness, int& grow, int& shrink) {
    const int stem = stemOf(pixelSize);
    grow = std::max(0, thickness - stem);
    const int lightest = std::max(thickness, static_cast<int>(std::ceil(kThinnestStemShare * stem)));
    shrink = std::max(0, stem - lightest);
}

const FontSetting& settingFor(cv::freetype::FreeType2& font, double fontScale, int thickness) {
    auto& settings = threadFont.settings;
    const auto key = std::make_pair(fontScale, thickness);
    const auto found = settings.find(key);
    if (found != settings.end()) return found->second;
    // The fitting of a text to its box tries many scales; the table stays small.
    if (settings.size() > 256) settings.clear();

    FontSetting setting;
    const double roughCap = 22.0 * fontScale + thickness;
    if (std::isfinite(fontScale) && fontScale > 0.0 && thickness >= 0 && thickness <= kMaxThickness &&
        roughCap <= kCapPerPixelSize * kMaxPixelSize) {
        int target = 0;
        int targetBottom = 0;
        labelCap(fontScale, thickness, target, targetBottom);
        // The first guess counts the rows the stems' change adds or takes.
        const int plain = std::max(2, static_cast<int>(std::lround(target / kCapPerPixelSize)));
        int grow = 0;
        int shrink = 0;
        stemChange(plain, thickness, grow, shrink);
        const int guess =
            std::max(2, static_cast<int>(std::lround((target - grow + shrink) / kCapPerPixelSize)));
        int bestMiss = -1;
        for (int size = std::max(2, guess - 2); size <= std::min(kMaxPixelSize, guess + 2); ++size) {
            stemChange(size, thickness, grow, shrink);
            cv::Mat mask;
            cv::Point start;
            if (!renderMask(font, "H", size, grow, shrink, mask, start)) continue;
            const cv::Rect ink = cv::boundingRect(mask);
            if (ink.empty()) continue;
            const int miss = std::abs(ink.height - target);
            if (bestMiss < 0 || miss < bestMiss) {
                bestMiss = miss;
                setting.drawable = true;
                setting.pixelSize = size;
                setting.grow = grow;
                setting.shrink = shrink;
                // The font's "H" ends on the label font's last row of "H".
                setting.drop = targetBottom - (ink.y + ink.height - 1 - start.y);
            }
        }
    }
    return settings.emplace(key, setting).first->second;
}

}  // namespace

struct UnicodeInk {
    cv::Mat mask;       // cut to the ink
    cv::Rect ink;       // in the mask; empty when the text inks nothing
    cv::Point start;    // the baseline's start in the mask's coordinates
    int drop = 0;       // rows from the origin down to the baseline
    int advance = 0;    // the module's width, for a text without ink
};

namespace {

using InkedText = UnicodeInk;

// The text rendered at the setting: false when it cannot be.
bool renderText(cv::freetype::FreeType2& font, const std::string& drawable, const FontSetting& setting,
                InkedText& inked) {
    countTextShaping();
    cv::Mat mask;
    if (!renderMask(font, drawable, setting.pixelSize, setting.grow, setting.shrink, mask, inked.start)) return false;
    const cv::Rect ink = cv::boundingRect(mask);
    if (ink.empty()) {
        inked.mask = cv::Mat();
        inked.ink = cv::Rect();
    } else {
        // Only the ink is kept: a label's scratch picture is mostly black.
        inked.mask = mask(ink).clone();
        inked.start -= ink.tl();
        inked.ink = cv::Rect(0, 0, ink.width, ink.height);
    }
    inked.drop = setting.drop;
    int below = 0;
    inked.advance = font.getTextSize(drawable, setting.pixelSize, -1, &below).width;
    return true;
}

// The rendering of a text at a setting, once per export (see ExportTextCache); a text that
// cannot be rendered is remembered as such.
bool inkText(const std::string& text, double fontScale, int thickness, InkedText& inked) {
    cv::freetype::FreeType2* font = face();
    if (!font) return false;
    try {
        const FontSetting& setting = settingFor(*font, fontScale, thickness);
        if (!setting.drawable) return false;
        const std::string drawable = drawableUtf8(text);
        ExportTextCache* cache = ExportTextCache::current();
        if (!cache) return renderText(*font, drawable, setting, inked);
        std::string key = std::to_string(setting.pixelSize) + "," + std::to_string(setting.grow) + "," +
                          std::to_string(setting.shrink) + "," + std::to_string(setting.drop) + ":";
        key += drawable;
        {
            std::lock_guard<std::mutex> lock(cache->mutex);
            const auto found = cache->inks.find(key);
            if (found != cache->inks.end()) {
                if (!found->second) return false;
                inked = *found->second;
                return true;
            }
        }
        // Rendered outside the lock: two threads meeting a new text both render it, alike.
        std::shared_ptr<InkedText> made = std::make_shared<InkedText>();
        const bool rendered = renderText(*font, drawable, setting, *made);
        std::lock_guard<std::mutex> lock(cache->mutex);
        cache->inks.emplace(key, rendered ? std::shared_ptr<const InkedText>(std::move(made)) : nullptr);
        if (rendered) inked = *cache->inks.at(key);
        return rendered;
    } catch (const cv::Exception&) {
        return false;
    }
}

}  // namespace

bool isPlainAscii(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::string drawableUtf8(const std::string& text) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out += (lead < 0x20 || lead == 0x7F) ? '?' : static_cast<char>(lead);
            ++i;
            continue;
        }
        // The sequence's length, the lead byte's bits and the least code point it may
        // spell (a smaller one is an overlong form).
        int length = 0;
        std::uint32_t code = 0;
        std::uint32_t least = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
            least = 0x10000;
        }
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= n;
        for (int k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) valid = false;
            code = (code << 6) | (next & 0x3F);
        }
        if (valid && (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
        if (!valid) {
            out += kReplacement;
            ++i;  // the next byte may start a valid sequence
            continue;
        }
        if (code < 0xA0)
            out += '?';  // C1 control characters
        else
            out.append(text, i, static_cast<std::size_t>(length));
        i += static_cast<std::size_t>(length);
    }
    return out;
}

bool calculateUnicodeTextSize(const std::string& text, double fontScale, int thickness, cv::Size& size,
                              int& textBaseline) {
    InkedText inked;
    if (!inkText(text, fontScale, thickness, inked)) return false;
    if (inked.ink.empty()) {
        size = cv::Size(std::max(inked.advance, 0), 0);
        textBaseline = 0;
        return true;
    }
    const int top = inked.ink.y - inked.start.y + inked.drop;  // rows from the origin
    const int bottom = top + inked.ink.height - 1;
    size = cv::Size(inked.ink.width, std::max(0, 1 - top));
    textBaseline = std::max(0, bottom);
    return true;
}

bool drawUnicodeText(cv::Mat& image, const std::string& text, cv::Point origin, cv::Scalar colour, double fontScale,
                     int thickness) {
    InkedText inked;
    if (!inkText(text, fontScale, thickness, inked)) return false;
    if (inked.ink.empty() || image.empty()) return true;
    // Placed in 64 bits: the origin can lie anywhere in the int range.
    const std::int64_t left = origin.x;
    const std::int64_t top = static_cast<std::int64_t>(origin.y) + inked.ink.y - inked.start.y + inked.drop;
    const std::int64_t x0 = std::max<std::int64_t>(left, 0);
    const std::int64_t y0 = std::max<std::int64_t>(top, 0);
    const std::int64_t x1 = std::min<std::int64_t>(left + inked.ink.width, image.cols);
    const std::int64_t y1 = std::min<std::int64_t>(top + inked.ink.height, image.rows);
    if (x0 >= x1 || y0 >= y1) return true;
    const cv::Rect target(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                          static_cast<int>(y1 - y0));
    const cv::Rect source(static_cast<int>(inked.ink.x + (x0 - left)), static_cast<int>(inked.ink.y + (y0 - top)),
                          target.width, target.height);
    image(target).setTo(colour, inked.mask(source));
    return true;
}

bool unicodeFontFound() { return face() != nullptr; }

std::vector<std::string> unicodeFontPlaces() {
    {
        std::lock_guard<std::mutex> lock(placesMutex);
        if (!placesForTest.empty()) return placesForTest;
    }
    std::vector<std::string> places;
    if (const char* chosen = std::getenv("ZUVEDO_FONT"); chosen && *chosen) places.emplace_back(chosen);
    places.emplace_back("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");  // Debian, Ubuntu
    places.emplace_back("/usr/share/fonts/dejavu-sans-fonts/DejaVuSans.ttf");  // Fedora
    places.emplace_back("/usr/share/fonts/TTF/DejaVuSans.ttf");
    places.emplace_back("/usr/share/fonts/dejavu/DejaVuSans.ttf");
    places.emplace_back("/usr/local/share/fonts/DejaVuSans.ttf");
    return places;
}

void setUnicodeFontPlacesForTest(const std::vector<std::string>& places) {
    {
        std::lock_guard<std::mutex> lock(placesMutex);
        placesForTest = places;
    }
    missingFontTold.store(false);
    fontGeneration.fetch_add(1);
}

}  // namespace Export
