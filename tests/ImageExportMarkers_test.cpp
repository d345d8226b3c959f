#include "ImageExport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const cv::Scalar kMarkerColour(181, 8, 228, 0);  // "#E408B5"

std::string picturePath(const std::string& name) {
    const std::string dir = std::string(ZUVEDO_BINARY_DIR) + "/test-pictures";
    std::filesystem::create_directories(dir);
    return dir + "/" + name;
}

qxalgo::Image imageOf(const cv::Mat& m) {
    qxalgo::Image image;
    qxalgo::storeMat(m, image);
    return image;
}

// The drawn picture back at 8 bits: export steps store 8-bit values times 255.
cv::Mat drawnPicture(const qxalgo::Image& image) {
    const cv::Mat stored = qxalgo::decodeImage(image, -1);
    EXPECT_EQ(stored.type(), CV_16UC3);
    cv::Mat eight;
    stored.convertTo(eight, CV_8UC3, 1.0 / 255.0);
    cv::Mat back;
    eight.convertTo(back, CV_16UC3, 255.0);
    EXPECT_EQ(cv::countNonZero(cv::Mat(back != stored).reshape(1)), 0) << "not a multiple of 255";
    return eight;
}

Export::scaleRatio ratioOf(double w, double h) {
    Export::scaleRatio r;
    r.width = w;
    r.height = h;
    return r;
}

Export::MarkerMap oneWeight(float weight, int x, int y) {
    Export::MarkerPoint p;
    p.x = x;
    p.y = y;
    return Export::MarkerMap{{weight, {p}}};
}

int textWidth(const std::string& text, double scale, int thickness) {
    int base = 0;
    return cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &base).width;
}

int differingPixels(const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(cv::Mat(a != b).reshape(1)); }

// The space between a label's end and its tick: half a digit at the label's font.
int gapOf(double scale, int thickness) { return textWidth("0", scale, thickness) / 2; }

}  // namespace

// ---- label texts ----

TEST(MarkerWeightText, CutToThreeDecimalsWithoutSign) {
    const struct {
        float weight;
        const char* text;
    } cases[] = {
        {12.5f, "12.5"},
        {250.25f, "250.25"},
        {16000.1445f, "16000.144"},  // stored as 16000.14453125
        {37.1004f, "37.10"},         // a third decimal 0 goes, a second stays
        {10.1f, "10.1"},
        {0.5f, "0.5"},
        {-12.5f, "12.5"},
        {250.0f, "250"},
        {0.0f, "0"},
        {-0.0f, "0"},
        {7.25f, "7.25"},
        {2.999f, "2.999"},
        {9.9996f, "9.999"},  // cut, not rounded
        {1.05f, "1.05"},
        {0.0001f, "0.00"},
        {1e20f, "100000002004087734272"},  // the float's own value, digit for digit
    };
    for (const auto& c : cases) EXPECT_EQ(Export::getMarkerWeightText(c.weight), c.text) << c.weight;
}

TEST(MarkerWeightText, FractionsTheSixDigitWordCannotCutGiveTheNearestWholeWeight) {
    const struct {
        float weight;
        const char* text;
    } cases[] = {
        {100.0001f, "100"},   // fraction 9.91821e-05
        {5.00001f, "5"},      // fraction 1.00136e-05
        {2.9999998f, "3"},    // fraction 0.99999976 written as 1
        {-2.9999998f, "3"},
        {0.00001f, "0"},
        {3e9f, "3000000000"},  // whole, far beyond int
        {3e9f + 256.0f, "3000000256"},
        {-3e9f, "3000000000"},
        {std::numeric_limits<float>::max(), "340282346638528859811704183484516925440"},
    };
    for (const auto& c : cases) EXPECT_EQ(Export::getMarkerWeightText(c.weight), c.text) << c.weight;
}

// ---- drawing ----

TEST(DrawMarkerWeights, TextEndsOneGapLeftOfTheTickAndTheTickPointsAtTheBand) {
    const struct {
        double rw, rh;
        double scale;
        int thickness;
    } cases[] = {
        {1.0, 1.0, 0.5, 1}, {1.0, 1.0, 1.0, 2}, {2.0, 2.0, 0.5, 1}, {0.5, 1.0, 0.5, 1}, {1.5, 0.75, 0.8, 1},
        {4.0, 4.0, 0.8, 2},
    };
    const int fx = 260;  // the frame's left edge
    const int by = 70;   // the band's centre
    for (const auto& c : cases) {
        const cv::Mat grey(140, 400, CV_16UC1, cv::Scalar(20000));
        qxalgo::Image image = imageOf(grey);
        Export::drawMarkerWeights(image, {oneWeight(250.25f, fx, by)}, ratioOf(c.rw, c.rh), c.scale, c.thickness);
        const cv::Mat drawn = drawnPicture(image);

        // The same drawing made here with OpenCV on the converted background (20000 / 255
        // rounds to 78), at the positions worked out by hand: the text, measured at its
        // font, ends half a digit left of the tick's far end, whatever the ratio.
        const std::string text = "250.25";
        const int tw = textWidth(text, c.scale, c.thickness);
        const int gap = gapOf(c.scale, c.thickness);
        const int textLeft = fx - static_cast<int>(13.0 * c.rw) - gap - tw;
        const int textBase = by + static_cast<int>(5.0 * c.rh);
        const int tickY = by + static_cast<int>(2.0 * c.rh);
        const int tickNear = fx - static_cast<int>(3.0 * c.rw);
        const int tickFar = fx - static_cast<int>(13.0 * c.rw);
        cv::Mat expected(grey.size(), CV_8UC3, cv::Scalar(78, 78, 78));
        cv::putText(expected, text, cv::Point(textLeft, textBase), cv::FONT_HERSHEY_SIMPLEX, c.scale, kMarkerColour,
                    c.thickness, cv::LINE_8, false);
        cv::line(expected, cv::Point(tickNear, tickY), cv::Point(tickFar, tickY), kMarkerColour, c.thickness,
                 cv::LINE_AA, 0);
        EXPECT_EQ(differingPixels(drawn, expected), 0) << c.rw << " " << c.scale;

        // The text's ink: in the marker colour, ending at its measured width, one gap left
        // of the tick.
        cv::Mat textMask;
        cv::inRange(drawn, cv::Scalar(181, 8, 228), cv::Scalar(181, 8, 228), textMask);
        int rightmost = -1;
        for (int y = 0; y < tickY - c.thickness - 1; ++y)
            for (int x = 0; x < drawn.cols; ++x)
                if (textMask.at<uchar>(y, x)) rightmost = std::max(rightmost, x);
        ASSERT_GE(rightmost, 0) << c.rw;
        const int textEnd = textLeft + tw;
        EXPECT_LE(rightmost, textEnd) << c.rw;
        EXPECT_GE(rightmost, textEnd - 3 - c.thickness) << c.rw;
        EXPECT_LE(rightmost, tickFar - gap) << "the text ends one gap left of the tick";
        EXPECT_GT(gap, 0);

        // The tick: on its row, from 3 to 13 scaled pixels left of the frame edge, and
        // nothing right of it.
        for (int x = tickFar + 1; x < tickNear; ++x)
            EXPECT_NE(drawn.at<cv::Vec3b>(tickY, x), cv::Vec3b(78, 78, 78)) << c.rw << " x " << x;
        for (int x = tickNear + 2 + c.thickness; x < drawn.cols; ++x)
            EXPECT_EQ(drawn.at<cv::Vec3b>(tickY, x), cv::Vec3b(78, 78, 78)) << c.rw << " x " << x;
    }
}

TEST(DrawMarkerWeights, AtRatioOneTheTickIsTwoBelowTheBandFromThreeToThirteenLeft) {
    // Hand geometry on pixels, independent of any drawing call: a thick tick's core.
    const cv::Mat grey(100, 200, CV_16UC1, cv::Scalar(0));
    qxalgo::Image image = imageOf(grey);
    Export::drawMarkerWeights(image, {oneWeight(50.0f, 150, 40)}, ratioOf(1.0, 1.0), 0.4, 1);
    const cv::Mat drawn = drawnPicture(image);
    // Band centre 40: the tick's strongest row is 42.
    int bestRow = -1;
    int bestSum = -1;
    for (int y = 30; y < 50; ++y) {
        int sum = 0;
        for (int x = 139; x <= 145; ++x) sum += drawn.at<cv::Vec3b>(y, x)[2];
        if (sum > bestSum) {
            bestSum = sum;
            bestRow = y;
        }
    }
    EXPECT_EQ(bestRow, 42);
    // Ink spans columns 137..147 (13 and 3 left of 150), anti-aliased ends at most one beyond.
    for (int x = 138; x <= 146; ++x) EXPECT_GT(drawn.at<cv::Vec3b>(42, x)[2], 100) << x;
    for (int x = 149; x < 200; ++x) EXPECT_EQ(drawn.at<cv::Vec3b>(42, x), cv::Vec3b(0, 0, 0)) << x;
    // The text "50" ends half a digit left of the tick (13 left of the frame edge) with its
    // baseline 5 below the band; between them the row is empty.
    const int textEnd = 150 - 13 - gapOf(0.4, 1);
    for (int x = textEnd + 1; x < 136; ++x) EXPECT_EQ(drawn.at<cv::Vec3b>(42, x), cv::Vec3b(0, 0, 0)) << x;
    int rightmost = -1;
    int lowest = -1;
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 200; ++x)
            if (drawn.at<cv::Vec3b>(y, x) == cv::Vec3b(181, 8, 228)) {
                rightmost = std::max(rightmost, x);
                lowest = std::max(lowest, y);
            }
    for (int y = 41; y < 100; ++y)
        for (int x = 0; x < 130; ++x)
            if (drawn.at<cv::Vec3b>(y, x) == cv::Vec3b(181, 8, 228)) lowest = std::max(lowest, y);
    EXPECT_LE(rightmost, textEnd);
    EXPECT_GE(rightmost, textEnd - 4);
    EXPECT_GE(lowest, 44);
    EXPECT_LE(lowest, 45);
}

TEST(DrawMarkerWeights, AllFramesOnOnePictureAndOnlyTheFirstPointOfAWeight) {
    const cv::Mat grey(200, 400, CV_16UC3, cv::Scalar(0, 0, 0));
    qxalgo::Image image = imageOf(grey);
    Export::MarkerPoint first;
    first.x = 150;
    first.y = 40;
    Export::MarkerPoint second;
    second.x = 350;
    second.y = 160;
    Export::MarkerMap frame1{{100.0f, {first, second}}, {25.0f, {first}}};  // 25 and 100 on top of each other
    Export::MarkerMap frame2 = oneWeight(16000.1445f, 350, 100);
    Export::drawMarkerWeights(image, {frame1, Export::MarkerMap{}, frame2}, ratioOf(1.0, 1.0), 0.5, 1);
    const cv::Mat drawn = drawnPicture(image);

    cv::Mat expected(grey.size(), CV_8UC3, cv::Scalar(0, 0, 0));
    const struct {
        std::string text;
        int x, y;
    } labels[] = {{"25", 150, 40}, {"100", 150, 40}, {"16000.144", 350, 100}};
    for (const auto& l : labels) {
        const int tw = textWidth(l.text, 0.5, 1);
        cv::putText(expected, l.text, cv::Point(l.x - 13 - gapOf(0.5, 1) - tw, l.y + 5), cv::FONT_HERSHEY_SIMPLEX, 0.5,
                    kMarkerColour,
                    1, cv::LINE_8, false);
        cv::line(expected, cv::Point(l.x - 3, l.y + 2), cv::Point(l.x - 13, l.y + 2), kMarkerColour, 1, cv::LINE_AA,
                 0);
    }
    EXPECT_EQ(differingPixels(drawn, expected), 0);
    // Nothing at the second point of 100.
    EXPECT_EQ(cv::countNonZero(cv::Mat(drawn(cv::Rect(250, 150, 150, 50)).reshape(1))), 0);
}

TEST(DrawMarkerWeights, NoMarkersOnlyConvertsThePicture) {
    cv::Mat grey(30, 40, CV_16UC1);
    cv::randu(grey, 0, 65536);
    for (const std::vector<Export::MarkerMap>& markers :
         {std::vector<Export::MarkerMap>{}, std::vector<Export::MarkerMap>{Export::MarkerMap{}, Export::MarkerMap{}}}) {
        qxalgo::Image image = imageOf(grey);
        image.setImageCols(999);
        Export::drawMarkerWeights(image, markers, ratioOf(1.0, 1.0), 0.5, 1);
        const cv::Mat stored = qxalgo::decodeImage(image, -1);
        ASSERT_EQ(stored.type(), CV_16UC3);
        ASSERT_EQ(stored.size(), grey.size());
        for (int y = 0; y < grey.rows; ++y)
            for (int x = 0; x < grey.cols; ++x) {
                const int v = grey.at<uint16_t>(y, x);
                const int eight = std::min(255, static_cast<int>(std::lround(v / 255.0)));
                for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(stored.at<cv::Vec3w>(y, x)[ch], eight * 255) << v;
            }
        EXPECT_EQ(image.getImageCols(), 999) << "only the bytes are replaced";
    }
}

TEST(DrawMarkerWeights, AWeightWithoutPointsFailsAndLeavesThePictureAlone) {
    const cv::Mat grey(60, 80, CV_16UC1, cv::Scalar(1234));
    qxalgo::Image image = imageOf(grey);
    const std::vector<unsigned char> before = image.getBuffer();
    Export::MarkerMap map = oneWeight(10.0f, 60, 20);
    map[20.0f] = {};
    EXPECT_THROW(Export::drawMarkerWeights(image, {map}, ratioOf(1.0, 1.0), 0.5, 1), std::out_of_range);
    EXPECT_EQ(image.getBuffer(), before);
}

TEST(DrawMarkerWeights, APictureOfAnotherTypeIsRefusedByTheConversion) {
    const cv::Mat floats(20, 20, CV_32FC1, cv::Scalar(0.5));
    qxalgo::Image image = imageOf(floats);
    try {
        Export::drawMarkerWeights(image, {oneWeight(10.0f, 15, 5)}, ratioOf(1.0, 1.0), 0.5, 1);
        FAIL() << "no exception";
    } catch (const qxalgo::Exception& e) {
        EXPECT_EQ(e.code, -3);
        EXPECT_EQ(e.message, "ERROR! Image format not supported for export");
        EXPECT_EQ(e.function, "imgConvertTo");
        EXPECT_EQ(e.line, 97);
    }
}

TEST(DrawMarkerWeights, PointsFarOutsideThePictureDrawNothing) {
    const int big = std::numeric_limits<int>::max();
    const int small = std::numeric_limits<int>::min();
    const cv::Mat grey(50, 60, CV_16UC1, cv::Scalar(0));
    for (auto p : {std::pair<int, int>{big, big}, std::pair<int, int>{small, small}, std::pair<int, int>{small, big}}) {
        qxalgo::Image image = imageOf(grey);
        Export::drawMarkerWeights(image, {oneWeight(3e9f, p.first, p.second)}, ratioOf(1e12, -1e12), 0.5, 1);
        EXPECT_EQ(cv::countNonZero(drawnPicture(image).reshape(1)), 0);
    }
}

TEST(DrawMarkerWeights, APictureOfLabelsBesideAFrame) {
    // A grey gel with a frame and a marker lane, labelled as an export shows it.
    cv::Mat gel(320, 480, CV_16UC1, cv::Scalar(52000));
    const int frameLeft = 150;
    cv::rectangle(gel, cv::Rect(frameLeft, 20, 300, 280), cv::Scalar(30000), 2);
    const struct {
        float weight;
        int y;
    } bands[] = {{250.0f, 50}, {150.0f, 85}, {100.0f, 120}, {75.0f, 150}, {50.0f, 190},
                 {37.5f, 220}, {25.0f, 250}, {16000.1445f, 275}, {100.0001f, 292}};
    Export::MarkerMap markers;
    for (const auto& b : bands) {
        cv::rectangle(gel, cv::Rect(frameLeft + 20, b.y - 3, 40, 7), cv::Scalar(12000), cv::FILLED);
        Export::MarkerPoint p;
        p.x = frameLeft;
        p.y = b.y;
        markers[b.weight].push_back(p);
    }
    qxalgo::Image image = imageOf(gel);
    Export::drawMarkerWeights(image, {markers}, ratioOf(1.0, 1.0), 0.45, 1);
    const cv::Mat drawn = drawnPicture(image);
    ASSERT_TRUE(cv::imwrite(picturePath("marker-weights.png"), drawn));
    EXPECT_GT(cv::countNonZero(cv::Mat(drawn.reshape(1) == 228)), 200);
}

TEST(DrawMarkerWeights, ThicknessesAndScalesNoPictureCanShow) {
    const cv::Mat grey(60, 120, CV_16UC1, cv::Scalar(0));
    const struct {
        double scale;
        int thickness;
        bool text;  // whether the label is drawn
    } cases[] = {
        {0.5, 0, true},    // a thin text and a one-pixel tick
        {0.5, -3, true},   // likewise
        {1e9, 1, false},   // no picture holds such a label; the tick still marks the band
        {std::numeric_limits<double>::quiet_NaN(), 1, false},
        {-1.0, 1, false},
    };
    for (const auto& c : cases) {
        qxalgo::Image image = imageOf(grey);
        Export::drawMarkerWeights(image, {oneWeight(50.0f, 100, 20)}, ratioOf(1.0, 1.0), c.scale, c.thickness);
        const cv::Mat drawn = drawnPicture(image);
        EXPECT_GT(drawn.at<cv::Vec3b>(22, 92)[2], 100) << c.scale << " " << c.thickness;
        const int textInk = cv::countNonZero(cv::Mat(drawn(cv::Rect(0, 0, 86, 60)).reshape(1)));
        EXPECT_EQ(textInk > 0, c.text) << c.scale << " " << c.thickness;
    }
}

TEST(DrawMarkerWeights, AFittedLabelIsDrawnAsFittedAndItsTickStays) {
    // The export fitted the second weight's label (cut and smaller): it is OpenCV's text of
    // the fitted label at its font, ending one gap of that font left of the tick; the
    // tick is where it was, and the first weight is drawn as it always is.
    const cv::Mat grey(100, 200, CV_16UC1, cv::Scalar(0));
    qxalgo::Image fitted = imageOf(grey);
    qxalgo::Image plain = imageOf(grey);
    Export::MarkerMap weights = oneWeight(50.0f, 150, 30);
    weights[3.4e38f] = {Export::MarkerPoint{150, 70}};
    {
        Export::ExportTextCache text;
        const Export::ExportTextCache::Scope scope(&text);
        Export::FittedLabel cut;
        cut.lines = {"33999..."};
        cut.fontScale = 0.3;
        cut.thickness = 1;
        text.fits[{Export::LabelKind::markerWeight, 0, 1}] = cut;
        Export::drawMarkerWeights(fitted, {weights}, ratioOf(1.0, 1.0), 0.4, 1);
    }
    Export::drawMarkerWeights(plain, {oneWeight(50.0f, 150, 30)}, ratioOf(1.0, 1.0), 0.4, 1);
    const cv::Mat drawn = drawnPicture(fitted);
    cv::imwrite(picturePath("marker-weight-fitted.png"), drawn);
    // The first weight's rows as without any fit.
    const cv::Rect first(0, 0, 200, 50);
    EXPECT_EQ(differingPixels(drawn(first), drawnPicture(plain)(first)), 0);
    // The second: the fitted text and the tick, drawn by hand.
    cv::Mat expected(100, 200, CV_8UC3, cv::Scalar::all(0));
    const int end = 150 - 13 - gapOf(0.3, 1);
    cv::putText(expected, "33999...", cv::Point(end - textWidth("33999...", 0.3, 1), 75), cv::FONT_HERSHEY_SIMPLEX, 0.3,
                kMarkerColour, 1, cv::LINE_8);
    cv::line(expected, cv::Point(147, 72), cv::Point(137, 72), kMarkerColour, 1, cv::LINE_AA);
    const cv::Rect second(0, 50, 200, 50);
    EXPECT_EQ(differingPixels(drawn(second), expected(second)), 0);
}
