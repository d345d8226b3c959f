// Frame and lane labels and the user's annotations, checked on the pixels against OpenCV's
// own drawing at hand-computed places and against colours read from the colour texts.

#include "ExportDrawingFixtures.h"
#include "ImageEnhancement.h"
#include "ImageExport.h"
#include "Image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace exportdrawing;

const cv::Vec3b kLabel = bgrOf("#E408B5");
const Export::scaleRatio kOne{1.0, 1.0};

cv::Scalar scalarOf(const std::string& hex) {
    const cv::Vec3b c = bgrOf(hex);
    return cv::Scalar(c[0], c[1], c[2]);
}

Export::Annotation annotation(const std::string& type, int x1, int y1, int x2, int y2,
                              const std::string& textColor = "#FF5000", const std::string& fillColor = "") {
    Export::Annotation a;
    a.type = type;
    a.roi.x1 = x1;
    a.roi.y1 = y1;
    a.roi.x2 = x2;
    a.roi.y2 = y2;
    a.textColor = textColor;
    a.fillColor = fillColor;
    return a;
}

Export::AnnotationGroup group(int channel, std::vector<Export::Annotation> annotations) {
    Export::AnnotationGroup g;
    g.channel = channel;
    g.annotations = std::move(annotations);
    return g;
}

Ruvez::ROI namedFrame(const std::string& uid, const std::string& name, int x1, int y1, int x2, int y2) {
    Ruvez::ROI f;
    f.uid = uid;
    f.annotateText = name;
    f.x1 = x1;
    f.y1 = y1;
    f.x2 = x2;
    f.y2 = y2;
    return f;
}

Ruvez::BandLane2D namedLane(const std::string& uid, const std::string& name, int x1, int y1) {
    Ruvez::BandLane2D l;
    l.lane.uid = uid;
    l.lane.annotateText = name;
    l.lane.x1 = x1;
    l.lane.y1 = y1;
    l.lane.x2 = x1;
    l.lane.y2 = y1 < INT_MAX - 100 ? y1 + 100 : y1;
    return l;
}

cv::Mat black(int cols, int rows) { return cv::Mat(rows, cols, CV_8UC3, cv::Scalar(0, 0, 0)); }

bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0;
}

// Label ink after the layer has been turned: the label colour blended by interpolation,
// red well above green.
int countLabelInk(const cv::Mat& bgr, cv::Rect box) {
    box &= cv::Rect(0, 0, bgr.cols, bgr.rows);
    int n = 0;
    for (int y = box.y; y < box.y + box.height; ++y) {
        for (int x = box.x; x < box.x + box.width; ++x) {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            n += (p[2] > 60 && p[1] * 3 < p[2]) ? 1 : 0;
        }
    }
    return n;
}

int leftmostLabelInk(const cv::Mat& bgr, cv::Rect box) {
    for (int x = box.x; x < box.x + box.width; ++x) {
        if (countLabelInk(bgr, cv::Rect(x, box.y, 1, box.height)) > 0) return x;
    }
    return -1;
}

TEST(ImageExportAnnotations, UnturnedTextLayersMoveExactlyAsAWholePixelWarp) {
    // The truth for a layer that is not turned: OpenCV's bilinear warp by the whole-pixel
    // shift that puts the layer's centre on the given point, zero outside. Layers of odd and
    // even sides, centres inside, at and beyond every edge, and angles just below the
    // smallest turn.
    cv::RNG rng(1306);
    const cv::Size sizes[] = {{40, 30}, {41, 29}, {1, 1}, {7, 120}};
    const std::int64_t centres[][2] = {{20, 15}, {0, 0}, {-3, 7}, {39, 29}, {60, 50}, {-100, -100},
                                       {5000, 10},  {20, -14}, {1, 28}};
    const float angles[] = {0.0f, 0.0009f, -0.0009f};
    for (const cv::Size& size : sizes) {
        cv::Mat layer(size, CV_8UC3);
        rng.fill(layer, cv::RNG::UNIFORM, 0, 256);
        for (const auto& centre : centres) {
            for (const float angle : angles) {
                const cv::Mat placed = Export::placeTextLayer(layer, angle, centre[0], centre[1], cv::Size(40, 30));
                const float tx = static_cast<float>(centre[0] - layer.cols / 2);
                const float ty = static_cast<float>(centre[1] - layer.rows / 2);
                const cv::Mat shift = (cv::Mat_<float>(2, 3) << 1.0f, 0.0f, tx, 0.0f, 1.0f, ty);
                cv::Mat want;
                cv::warpAffine(layer, want, shift, cv::Size(40, 30), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                               cv::Scalar());
                EXPECT_TRUE(same(placed, want)) << size << " centre " << centre[0] << "," << centre[1] << " angle "
                                                << angle;
            }
        }
    }
}

TEST(ImageExportAnnotations, TurnedTextLayersAreTheWholeLayerTurnedThenMoved) {
    // The truth: the whole layer turned by the image operation, then moved by OpenCV's
    // warp so that its centre lands on the given point.
    cv::Mat layer(90, 140, CV_8UC3, cv::Scalar::all(0));
    cv::putText(layer, "F1L3", cv::Point(50, 50), cv::FONT_HERSHEY_SIMPLEX, 0.7, cv::Scalar(181, 8, 228), 2,
                cv::LINE_AA);
    for (const float angle : {45.0f, -30.0f, 90.0f}) {
        for (const cv::Point centre : {cv::Point(70, 45), cv::Point(0, 0), cv::Point(150, 100)}) {
            qxalgo::Image image;
            qxalgo::storeMat(layer, image);
            qxalgo::ImageEnhancement().runImageRotation(image, image, angle, -1);
            const cv::Mat turned = qxalgo::decodeImage(image, -1);
            const cv::Mat shift = (cv::Mat_<float>(2, 3) << 1.0f, 0.0f, static_cast<float>(centre.x - turned.cols / 2),
                                   0.0f, 1.0f, static_cast<float>(centre.y - turned.rows / 2));
            cv::Mat want;
            cv::warpAffine(turned, want, shift, cv::Size(160, 120), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
            EXPECT_TRUE(same(Export::placeTextLayer(layer, angle, centre.x, centre.y, cv::Size(160, 120)), want))
                << angle << " at " << centre;
        }
    }
}

// The whole turn of a layer, made independently of the library: the layer in the middle of a
// black square canvas of its truncated diagonal, the whole canvas turned by OpenCV's cubic
// warp about its centre pixel (0 outside), cut to the turned outline.
cv::Mat wholeTurnedByWarpAffine(const cv::Mat& layer, double degrees) {
    const int c = layer.cols, r = layer.rows;
    const int d = static_cast<int>(std::sqrt(static_cast<double>(c) * c + static_cast<double>(r) * r));
    const int c0 = (d - c) / 2, r0 = (d - r) / 2;
    cv::Mat canvas(d, d, layer.type(), cv::Scalar::all(0));
    layer.copyTo(canvas(cv::Rect(c0, r0, c, r)));
    const cv::Mat warp = cv::getRotationMatrix2D(cv::Point2f((d - 1) * 0.5f, (d - 1) * 0.5f), degrees, 1.0);
    cv::Mat turned;
    cv::warpAffine(canvas, turned, warp, cv::Size(d, d), cv::INTER_CUBIC, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    // The outline: the layer's corners turned about the canvas's centre on pixel edges,
    // truncated (snapped first where a quarter turn leaves them a few ulps off).
    const cv::Mat outline = cv::getRotationMatrix2D(cv::Point2f(d * 0.5f, d * 0.5f), degrees, 1.0);
    int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
    for (const cv::Point corner : {cv::Point(c0, r0), cv::Point(c0 + c, r0), cv::Point(c0, r0 + r),
                                   cv::Point(c0 + c, r0 + r)}) {
        int t[2];
        for (int k = 0; k < 2; ++k) {
            double v = outline.at<double>(k, 0) * corner.x + outline.at<double>(k, 1) * corner.y +
                       outline.at<double>(k, 2);
            if (std::fabs(v - std::round(v)) < 1e-6) v = std::round(v);
            t[k] = static_cast<int>(v);
        }
        minX = std::min(minX, t[0]);
        maxX = std::max(maxX, t[0]);
        minY = std::min(minY, t[1]);
        maxY = std::max(maxY, t[1]);
    }
    return turned(cv::Rect(minX, minY, maxX - minX, maxY - minY) & cv::Rect(0, 0, d, d)).clone();
}

TEST(ImageExportAnnotations, TurnedTextComposedInPatchesIsTheWholeTurnedLayerComposed) {
    // The truth: the whole turned layer of wholeTurnedByWarpAffine, moved so that its centre
    // lands on the given point, composed onto a picture of uneven levels with overlayText.
    // Scattered ink: a diagonal row of short names as the lane labels are written, dots far
    // apart (two of them in the same rows), strokes touching every edge of the layer, a name
    // cut by the layer's right edge; centres that keep the turned layer on the picture and
    // that put much of it beside the picture.
    const cv::Size size(331, 247);
    cv::Mat layer(size, CV_8UC3, cv::Scalar::all(0));
    for (int k = 0; k < 7; ++k) {
        cv::putText(layer, "L" + std::to_string(k + 1), cv::Point(60 + 27 * k, 40 + 27 * k), cv::FONT_HERSHEY_SIMPLEX,
                    0.6, cv::Scalar(181, 8, 228), 2, cv::LINE_8);
    }
    layer.at<cv::Vec3b>(5, 300) = cv::Vec3b(255, 255, 255);
    layer.at<cv::Vec3b>(7, 20) = cv::Vec3b(0, 0, 90);
    layer.at<cv::Vec3b>(200, 150) = cv::Vec3b(0, 12, 0);  // below the threshold of the mask
    layer.at<cv::Vec3b>(130, 310) = cv::Vec3b(40, 250, 40);
    cv::line(layer, cv::Point(0, 120), cv::Point(40, 160), cv::Scalar(255, 200, 0), 3);
    cv::line(layer, cv::Point(250, 0), cv::Point(280, 30), cv::Scalar(0, 255, 255), 2);
    cv::line(layer, cv::Point(size.width - 1, 200), cv::Point(size.width - 30, 230), cv::Scalar(255, 0, 255), 2);
    cv::line(layer, cv::Point(100, size.height - 1), cv::Point(180, size.height - 1), cv::Scalar(200, 200, 200), 1);
    cv::putText(layer, "Cut", cv::Point(size.width - 25, 100), cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(30, 220, 90), 2,
                cv::LINE_8);

    cv::Mat picture(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            picture.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 255 / size.width),
                                                    static_cast<uchar>(y * 255 / size.height),
                                                    static_cast<uchar>((x * 7 + y * 13) % 256));

    const float angles[] = {1.0f, 15.0f, 30.0f, 45.0f, 60.0f, 89.5f, 90.0f, 135.0f, -45.0f, 200.0f};
    const cv::Point centres[] = {{165, 123}, {40, 220}, {320, 10}, {-60, 100}};
    for (const float angle : angles) {
        const cv::Mat whole = wholeTurnedByWarpAffine(layer, angle);
        ASSERT_TRUE(same(whole, qxalgo::ImageEnhancement::turnOnCanvas(layer, angle, 0.0, cv::Rect(cv::Point(), size))))
            << angle;
        for (const cv::Point centre : centres) {
            const cv::Point origin(centre.x - whole.cols / 2, centre.y - whole.rows / 2);
            const cv::Rect onPicture = cv::Rect(origin, whole.size()) & cv::Rect(cv::Point(), size);
            cv::Mat placed(size, CV_8UC3, cv::Scalar::all(0));
            if (!onPicture.empty()) whole(onPicture - origin).copyTo(placed(onPicture));
            cv::Mat want = picture.clone();
            Export::overlayText(placed, want);

            cv::Mat got = picture.clone();
            const cv::Rect ink = Export::overlayTurnedText(layer, angle, centre.x, centre.y, got);
            EXPECT_EQ(ink, Export::inkBounds(layer));
            EXPECT_TRUE(same(got, want)) << angle << " at " << centre << ": "
                                         << (got.size() == want.size()
                                                 ? cv::countNonZero(cv::Mat(got != want).reshape(1))
                                                 : -1)
                                         << " values differ";
            if (angle == 45.0f && centre == centres[0]) {
                // Ink lands on the picture here; the composed picture is kept to look at.
                EXPECT_GT(cv::countNonZero(cv::Mat(got != picture).reshape(1)), 1000);
                const std::string dir = std::string(ZUVEDO_BINARY_DIR) + "/test-pictures/turned-text";
                std::filesystem::create_directories(dir);
                cv::imwrite(dir + "/scattered-ink-45-degrees.png", got);
            }
        }
    }
}

TEST(ImageExportAnnotations, TurnedTextLayersTurnAboutTheirCentre) {
    // A single bright pixel at the layer's centre stays there at any turn; one 10 px to its
    // right ends 10 px above it at 90 degrees (counter-clockwise on the picture).
    cv::Mat layer(41, 61, CV_8UC3, cv::Scalar::all(0));
    layer.at<cv::Vec3b>(20, 30) = cv::Vec3b(255, 255, 255);
    layer.at<cv::Vec3b>(20, 40) = cv::Vec3b(0, 0, 255);
    const cv::Mat placed = Export::placeTextLayer(layer, 90.0f, 100, 80, cv::Size(200, 160));
    cv::Point brightest;
    std::vector<cv::Mat> planes;
    cv::split(placed, planes);
    cv::minMaxLoc(planes[0], nullptr, nullptr, nullptr, &brightest);
    EXPECT_NEAR(brightest.x, 100, 1);
    EXPECT_NEAR(brightest.y, 80, 1);
    cv::Mat redOnly = planes[2] - planes[0];
    cv::minMaxLoc(redOnly, nullptr, nullptr, nullptr, &brightest);
    EXPECT_NEAR(brightest.x, 100, 1);
    EXPECT_NEAR(brightest.y, 70, 1);
}

TEST(ImageExportAnnotations, ArrowHeadsFollowTheHandComputedPoints) {
    // (10, 10) to (110, 10): theta 0, heads from (110 - trunc(18 cos 36°), 10 + trunc(18 sin 36°))
    // = (96, 20) and (96, trunc(10 - 10.58)) = (96, 0). (50, 100) to (50, 10): theta -90°,
    // heads from (50 + 10, 10 + 14) and (50 - 10, trunc(10 + 14.56)).
    struct Case {
        int x1, y1, x2, y2;
        cv::Point first, second;
    };
    for (const Case& c : {Case{10, 10, 110, 10, {96, 20}, {96, 0}}, Case{50, 100, 50, 10, {60, 24}, {40, 24}}}) {
        cv::Mat drawn = black(130, 120);
        Export::drawAnnotationArrow(drawn, annotation("arrow", c.x1, c.y1, c.x2, c.y2), 2);
        cv::Mat expected = black(130, 120);
        const cv::Point tip(c.x2, c.y2);
        cv::line(expected, cv::Point(c.x1, c.y1), tip, scalarOf("#FF5000"), 2, cv::LINE_AA);
        cv::line(expected, c.first, tip, scalarOf("#FF5000"), 2, cv::LINE_AA);
        cv::line(expected, c.second, tip, scalarOf("#FF5000"), 2, cv::LINE_AA);
        EXPECT_TRUE(same(drawn, expected)) << "arrow to (" << c.x2 << ", " << c.y2 << ")";
    }
}

TEST(ImageExportAnnotations, ArrowHeadGrowsWithThePictureAsTheStrokesDo) {
    // Strokes are one pixel per 700 of the picture's geometric mean size and the head is
    // 18 of them, so 18 pixels on 700 x 700; a picture too small for a 5-pixel head keeps
    // one of 5.
    struct Case {
        cv::Size picture;
        double head;
    };
    for (const Case& c : {Case{{700, 700}, 18.0}, Case{{1400, 1400}, 36.0}, Case{{2800, 700}, 36.0},
                          Case{{4200, 2800}, 88.1816}, Case{{100, 100}, 5.0},
                          Case{{0, 0}, 5.0}}) {
        EXPECT_NEAR(Export::arrowHeadLength(c.picture), c.head, 1e-3) << c.picture;
    }
}

TEST(ImageExportAnnotations, LineIsOneAntiAliasedStroke) {
    cv::Mat drawn = black(100, 80);
    Export::drawAnnotationLine(drawn, annotation("line", 5, 70, 90, 8, "#00FF00"), 3);
    cv::Mat expected = black(100, 80);
    cv::line(expected, cv::Point(5, 70), cv::Point(90, 8), scalarOf("#00FF00"), 3, cv::LINE_AA);
    EXPECT_TRUE(same(drawn, expected));
}

TEST(ImageExportAnnotations, BoxIsFilledUnlessTheFillMeansNone) {
    struct Case {
        std::string fill;
        bool filled;
    };
    for (const Case& c : {Case{"#E9EBEC", false}, Case{"#e9EbeC", false}, Case{"", false}, Case{"#00FF00", true},
                          Case{"#12345Z", true}}) {
        cv::Mat drawn = black(100, 80);
        Export::drawAnnotationBox(drawn, annotation("shape", 20, 15, 80, 65, "#0000FF", c.fill), 3);
        const cv::Vec3b inside = drawn.at<cv::Vec3b>(40, 50);
        if (c.filled) {
            // A fill that is no key of the colour table takes the default colour.
            const cv::Vec3b fill = c.fill == "#00FF00" ? bgrOf("#00FF00") : bgrOf("#FABF08");
            EXPECT_EQ(inside, fill) << c.fill;
        } else {
            EXPECT_EQ(inside, cv::Vec3b(0, 0, 0)) << "'" << c.fill << "'";
        }
        EXPECT_EQ(drawn.at<cv::Vec3b>(40, 20), bgrOf("#0000FF")) << c.fill;
        EXPECT_EQ(drawn.at<cv::Vec3b>(65, 50), bgrOf("#0000FF")) << c.fill;
    }
}

TEST(ImageExportAnnotations, TypesAreComparedIgnoringCase) {
    struct Case {
        std::string type;
        bool draws;
    };
    for (const Case& c : {Case{"shape", true}, Case{"SHAPE", true}, Case{"Arrow", true}, Case{"LINE", true},
                          Case{"circle", false}, Case{"", false}, Case{"shapes", false}}) {
        cv::Mat drawn = black(100, 80);
        Export::drawAnnotation(drawn, annotation(c.type, 20, 20, 80, 60), kOne, 2, 0.5, 1);
        EXPECT_EQ(cv::countNonZero(drawn.reshape(1)) > 0, c.draws) << "'" << c.type << "'";
    }
}

TEST(ImageExportAnnotations, TextBlockAtZeroDegreesStartsAtTheBoxCorner) {
    // The fill keeps the box's size with its top-left at (x1, y1); the text starts 0.3
    // letter widths right of x1 with its first baseline 1.6 letter heights below y1, the
    // next one a letter height and 5 x font scale lower.
    const double fontScale = 1.0;
    const int thickness = 2;
    cv::Mat picture(140, 260, CV_8UC3, cv::Scalar(90, 90, 90));
    Export::Annotation a = annotation("text", 37, 21, 217, 111, "#FF0000", "#FFFF00");
    a.text = {"Sample A", "lane 2"};
    Export::drawAnnotationText(picture, a, kOne, fontScale, thickness);

    int base = 0;
    const cv::Size letter = cv::getTextSize("A", cv::FONT_HERSHEY_SIMPLEX, fontScale, thickness, &base);
    cv::Mat expected(140, 260, CV_8UC3, cv::Scalar(90, 90, 90));
    cv::rectangle(expected, cv::Point(37, 21), cv::Point(217, 111), scalarOf("#FFFF00"), -1, cv::LINE_8);
    const int x = 37 + static_cast<int>(0.3 * letter.width);
    const int firstBaseline = 21 + letter.height + static_cast<int>(0.6 * letter.height);
    const int secondBaseline = firstBaseline + letter.height + 5;
    cv::putText(expected, "Sample A", cv::Point(x, firstBaseline), cv::FONT_HERSHEY_SIMPLEX, fontScale,
                scalarOf("#FF0000"), thickness, cv::LINE_8);
    cv::putText(expected, "lane 2", cv::Point(x, secondBaseline), cv::FONT_HERSHEY_SIMPLEX, fontScale,
                scalarOf("#FF0000"), thickness, cv::LINE_8);
    EXPECT_TRUE(same(picture, expected));
    cv::imwrite(picturePath("export-annotation-text-block.png"), picture);
}

TEST(ImageExportAnnotations, TextWithoutLinesOrWithAnUnusableSizeDrawsNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> text;
        double fontScale;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : {Case{"no lines", {}, 1.0}, Case{"scale 0", {"x"}, 0.0}, Case{"negative scale", {"x"}, -2.0},
                          Case{"not a number", {"x"}, nan}, Case{"too large for any picture", {"x"}, 1e9}}) {
        cv::Mat picture = black(80, 60);
        Export::Annotation a = annotation("text", 5, 5, 70, 50, "#FF0000", "#00FF00");
        a.text = c.text;
        Export::drawAnnotationText(picture, a, kOne, c.fontScale, 1);
        EXPECT_EQ(cv::countNonZero(picture.reshape(1)), 0) << c.what;
    }
}

TEST(ImageExportAnnotations, TurnedTextTurnsAboutTheBlockCentre) {
    // Turned by 90 degrees counter-clockwise about the block's centre (x1 + half width,
    // y1 + half height), a one-line text is taller than wide and its ink centre lies where
    // the unturned ink centre goes under that turn: (dx, dy) becomes (dy, -dx).
    cv::Mat picture = black(200, 200);
    Export::Annotation a = annotation("text", 60, 90, 140, 110, "#00FF00");
    a.angle = 90.0f;
    a.text = {"Vertical"};
    Export::drawAnnotationText(picture, a, kOne, 0.8, 1);
    cv::Mat grey;
    cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    const cv::Rect ink = cv::boundingRect(grey > 10);
    EXPECT_GT(ink.height, 2 * ink.width);

    int base = 0;
    const cv::Size letter = cv::getTextSize("A", cv::FONT_HERSHEY_SIMPLEX, 0.8, 1, &base);
    const cv::Size text = cv::getTextSize("Vertical", cv::FONT_HERSHEY_SIMPLEX, 0.8, 1, &base);
    const int halfW = text.width / 2;
    const int halfH = text.height / 2;
    cv::Mat unturned = black(200, 200);
    cv::putText(unturned, "Vertical",
                cv::Point(-halfW + static_cast<int>(0.3 * letter.width) + 100,
                          -halfH + letter.height + static_cast<int>(0.6 * letter.height) + 100),
                cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(255, 255, 255), 1, cv::LINE_8);
    cv::cvtColor(unturned, grey, cv::COLOR_BGR2GRAY);
    const cv::Rect flat = cv::boundingRect(grey > 10);
    const double dx = flat.x + flat.width / 2.0 - 100;
    const double dy = flat.y + flat.height / 2.0 - 100;
    EXPECT_NEAR(ink.x + ink.width / 2.0, 60 + halfW + dy, 2.0);
    EXPECT_NEAR(ink.y + ink.height / 2.0, 90 + halfH - dx, 2.0);
}

TEST(ImageExportAnnotations, LaneLabelsStartAtTheirLanesAtTheMiddleLanesHeight) {
    // Three labels at x1 100, 140, 180 and 45 degrees: each label starts at its own lane,
    // about 40 pixels from the next.
    cv::Mat picture = black(300, 200);
    std::vector<Export::Annotation> labels;
    for (int x : {100, 140, 180}) {
        labels.push_back(Export::getAnnotationObject(x, 120, Export::Offset(), 45.0f, "W", 0.6, 1));
    }
    Export::drawAnnotationLaneList(picture, labels, 0.6, 1);
    cv::imwrite(picturePath("export-annotation-lane-labels.png"), picture);

    std::vector<int> offsets;
    for (int x : {100, 140, 180}) {
        const cv::Rect around(x - 15, 85, 33, 40);
        ASSERT_GT(countLabelInk(picture, around), 5) << x;
        offsets.push_back(leftmostLabelInk(picture, around) - x);
    }
    EXPECT_NEAR(offsets[0], offsets[1], 2);
    EXPECT_NEAR(offsets[2], offsets[1], 2);
    EXPECT_LE(std::abs(offsets[1]), 12);
    // All of it stands above the middle lane's top, rising to the right.
    EXPECT_EQ(countLabelInk(picture, cv::Rect(0, 125, 300, 75)), 0);
}

TEST(ImageExportAnnotations, LaneNamesFarFromTheMiddleLaneAreWholeAndTheSameAsItsName) {
    // A wide, low picture (a strip gel with many lanes): names at both ends are more than
    // the picture's height away from the middle lane. Each must be there, whole, and the
    // same ink as the middle one's, moved by whole pixels.
    cv::Mat picture = black(2400, 120);
    const std::vector<int> xs{4, 70, 1190, 2270, 2340};
    std::vector<Export::Annotation> labels;
    for (int x : xs) labels.push_back(Export::getAnnotationObject(x, 100, Export::Offset(), 45.0f, "Lane", 0.6, 1));
    Export::drawAnnotationLaneList(picture, labels, 0.6, 1);
    cv::imwrite(picturePath("export-annotation-lane-names-far.png"), picture);

    // The lanes are at least 66 pixels apart and each name reaches about 55 pixels to the
    // right of its lane: the patches from 4 left of each lane on hold no other name.
    auto patch = [&](int x) { return picture(cv::Rect(x - 4, 20, 26 + 4 - 1, 95)).clone(); };
    const cv::Mat middle = patch(1190);
    ASSERT_GT(countLabelInk(middle, cv::Rect(0, 0, middle.cols, middle.rows)), 40);
    const cv::Mat whole = picture(cv::Rect(1186, 0, 60, 120));
    const int inkOfMiddle = countLabelInk(whole, cv::Rect(0, 0, whole.cols, whole.rows));
    for (int x : {4, 2340}) {
        const int ink = countLabelInk(picture, cv::Rect(x - 4, 0, 60, 120));
        EXPECT_EQ(ink, inkOfMiddle) << x;
        EXPECT_TRUE(same(patch(x), middle)) << x;
    }
    EXPECT_TRUE(same(patch(2270), middle));
    EXPECT_TRUE(same(patch(70), middle));
}

TEST(ImageExportAnnotations, LaneLabelWithoutTextFails) {
    cv::Mat picture = black(60, 40);
    Export::Annotation empty = annotation("text", 10, 10, 20, 20);
    EXPECT_THROW(Export::drawAnnotationLaneList(picture, {empty}, 0.5, 1), std::out_of_range);
}

// The annotated picture of frames, lanes and two groups of lines.
struct Scene {
    std::vector<Ruvez::ROI> frames{namedFrame("F1", "Gel A", 20, 30, 140, 100),
                                   namedFrame("F2", "Gel B", 170, 30, 290, 100)};
    std::vector<std::vector<Ruvez::BandLane2D>> lanes{
        {namedLane("L1", "1", 40, 60), namedLane("L2", "2", 90, 60)},
        {namedLane("L3", "3", 190, 60), namedLane("L4", "4", 240, 60)}};
    std::vector<Export::AnnotationGroup> groups{
        group(0, {annotation("line", 10, 160, 290, 160, "#00FF00")}),
        group(2, {annotation("line", 10, 180, 290, 180, "#0000FF")})};
};

cv::Mat annotate(const Scene& scene, int channel, const std::vector<std::string>& hidden, double fontScale = 0.5,
                 const std::string& pictureName = "") {
    qxalgo::Image picture = greyPicture(300, 200, 0);
    Export::drawAllAnnotation(picture, scene.groups, scene.lanes, scene.frames, Export::Offset(), channel, kOne,
                              fontScale, 1, 3, hidden);
    if (!pictureName.empty()) writePicture(pictureName, picture);
    return drawnPixels(picture);
}

TEST(ImageExportAnnotations, FrameNamesStandUnderTheirFrames) {
    const Scene scene;
    const cv::Mat drawn = annotate(scene, -1, {});
    int base = 0;
    for (const Ruvez::ROI& f : scene.frames) {
        const cv::Size text = cv::getTextSize(f.annotateText, cv::FONT_HERSHEY_SIMPLEX, 0.5, 1, &base);
        cv::Mat expected = black(300, 200);
        cv::putText(expected, f.annotateText, cv::Point(f.x1, f.y2 + text.height + 2), cv::FONT_HERSHEY_SIMPLEX, 0.5,
                    scalarOf("#E408B5"), 1, cv::LINE_8);
        const cv::Rect under(f.x1 - 5, f.y2 + 1, 125, 30);
        EXPECT_EQ(boxOfColour(drawn, kLabel, under), boxOfColour(expected, kLabel, under)) << f.annotateText;
        EXPECT_GE(boxOfColour(drawn, kLabel, under).y, f.y2 + 2) << "top 2 px below the frame";
    }
}

TEST(ImageExportAnnotations, HiddenUidsAreNotLabelled) {
    const Scene scene;
    const cv::Mat drawn = annotate(scene, -1, {"F2", "L2", "L4"}, 0.5, "export-annotations-hidden-labels.png");
    EXPECT_GT(countColour(drawn, cv::Rect(15, 101, 125, 30), kLabel), 0) << "frame F1 keeps its name";
    EXPECT_EQ(countColour(drawn, cv::Rect(165, 101, 125, 30), kLabel), 0) << "frame F2 is hidden";
    EXPECT_GT(countLabelInk(drawn, cv::Rect(30, 30, 35, 35)), 0) << "lane L1";
    EXPECT_EQ(countLabelInk(drawn, cv::Rect(80, 30, 35, 35)), 0) << "lane L2 is hidden";
    EXPECT_GT(countLabelInk(drawn, cv::Rect(180, 30, 35, 35)), 0) << "lane L3 of the hidden frame";
    EXPECT_EQ(countLabelInk(drawn, cv::Rect(230, 30, 35, 35)), 0) << "lane L4 is hidden";
}

TEST(ImageExportAnnotations, ChannelSelectsTheGroupsButNotTheLabels) {
    const Scene scene;
    struct Case {
        int channel;
        bool green, blue;
    };
    for (const Case& c : {Case{-1, true, true}, Case{2, false, true}, Case{0, true, false}, Case{1, false, false}}) {
        const cv::Mat drawn = annotate(scene, c.channel, {});
        EXPECT_EQ(drawn.at<cv::Vec3b>(160, 150) == bgrOf("#00FF00"), c.green) << c.channel;
        EXPECT_EQ(drawn.at<cv::Vec3b>(180, 150) == bgrOf("#0000FF"), c.blue) << c.channel;
        EXPECT_GT(countColour(drawn, cv::Rect(15, 101, 125, 30), kLabel), 0) << c.channel;
    }
}

TEST(ImageExportAnnotations, LabelsTakeTheFontOfTheLastGroupsTextAnnotation) {
    // Sizes 10 and then 40 (each group's first text annotation; the second text of the
    // last group does not count): labels are written at 40 / height of "A", thickness its
    // ceiling, times the vertical ratio. Groups of channel 0 and 1 are not drawn on 5.
    Scene scene;
    Export::Annotation small = annotation("text", 0, 0, 10, 10);
    small.exportTextSize = 10;
    small.text = {"s"};
    Export::Annotation large = small;
    large.exportTextSize = 40;
    Export::Annotation later = small;
    later.exportTextSize = 70;
    scene.groups = {group(0, {annotation("line", 0, 0, 1, 1), small}), group(1, {large, later}),
                    group(1, {annotation("shape", 0, 0, 1, 1)})};
    scene.frames.resize(1);
    scene.lanes.clear();
    const cv::Mat drawn = annotate(scene, 5, {});

    int base = 0;
    const double scale = 40.0 / cv::getTextSize("A", cv::FONT_HERSHEY_SIMPLEX, 1.0, 1, &base).height;
    const int thickness = static_cast<int>(std::ceil(scale));
    const cv::Size text = cv::getTextSize("Gel A", cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &base);
    cv::Mat expected = black(300, 200);
    cv::putText(expected, "Gel A", cv::Point(20, 100 + text.height + 2), cv::FONT_HERSHEY_SIMPLEX, scale,
                scalarOf("#E408B5"), thickness, cv::LINE_8);
    const cv::Rect all(0, 0, 300, 200);
    EXPECT_EQ(boxOfColour(drawn, kLabel, all), boxOfColour(expected, kLabel, all));
}

TEST(ImageExportAnnotations, NothingToDrawOnlyConvertsThePicture) {
    qxalgo::Image picture = greyPicture(30, 20, 1000);
    Export::drawAllAnnotation(picture, {}, {}, {}, Export::Offset(), -1, kOne, 0.5, 1, 1, {});
    const cv::Mat decoded = qxalgo::decodeImage(picture, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(decoded.type(), CV_16UC3);
    EXPECT_EQ(cv::countNonZero(decoded.reshape(1) != 4 * 255), 0);
}

TEST(ImageExportAnnotations, ExtremeValuesDrawWithinThePicture) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Export::Annotation text = annotation("text", INT_MIN, INT_MIN, INT_MAX, INT_MAX, "#FF0000", "#00FF00");
    text.text = {"far", ""};
    Export::Annotation huge = text;
    huge.roi = {0, 10, 0, 10};
    huge.exportTextSize = INT_MAX;
    Export::Annotation negative = huge;
    negative.exportTextSize = INT_MIN;
    const std::vector<Export::AnnotationGroup> groups{
        group(0, {text, huge, negative, annotation("shape", INT_MIN, INT_MAX, INT_MAX, INT_MIN, "", "#00FF00"),
                  annotation("arrow", INT_MIN, INT_MIN, INT_MAX, INT_MAX), annotation("arrow", 5, 5, 5, 5),
                  annotation("line", INT_MAX, INT_MIN, INT_MIN, INT_MAX)})};
    const std::vector<Ruvez::ROI> frames{namedFrame("F", "far", INT_MIN, INT_MIN, INT_MAX, INT_MAX)};
    const std::vector<std::vector<Ruvez::BandLane2D>> lanes{
        {namedLane("a", "x", INT_MIN, INT_MAX), namedLane("b", "y", INT_MAX, INT_MIN), namedLane("c", "", 0, 0)}};
    for (const Export::scaleRatio ratio : {kOne, Export::scaleRatio{nan, nan}, Export::scaleRatio{inf, -inf}}) {
        for (const double fontScale : {0.5, nan, -1.0, 1e12}) {
            for (const int thickness : {INT_MIN, 0, INT_MAX}) {
                qxalgo::Image picture = greyPicture(40, 30, 100);
                Export::drawAllAnnotation(picture, groups, lanes, frames, Export::Offset(), -1, ratio, fontScale,
                                          thickness, thickness, {});
                EXPECT_EQ(qxalgo::decodeImage(picture, cv::IMREAD_UNCHANGED).size(), cv::Size(40, 30));
            }
        }
    }
}

TEST(ImageExportAnnotations, PictureOfEveryKindOfAnnotation) {
    Scene scene;
    Export::Annotation title = annotation("text", 150, 115, 290, 150, "#E408B5", "#FFFFFF");
    title.exportTextSize = 14;
    title.text = {"Sample A", "2 h"};
    Export::Annotation turned = annotation("text", 10, 120, 120, 140, "#00FFFF");
    turned.exportTextSize = 12;
    turned.angle = 20.0f;
    turned.text = {"turned by 20"};
    scene.groups.push_back(group(0, {title, turned, annotation("shape", 160, 40, 280, 95, "#FF5000", "#E9EBEC"),
                                     annotation("arrow", 60, 190, 120, 130, "#FFA500")}));
    annotate(scene, 0, {"L4"}, 0.5, "export-annotations-all-kinds.png");
}

}  // namespace

TEST(ImageExportAnnotations, FittedLabelsAreDrawnAsFittedAndTheOthersAsAlways) {
    // The export fitted the frame's name (cut, smaller), left the second lane's name out and
    // cut the annotation's first line at a smaller font. The picture is the one drawn, with
    // no fitting, of the frame named as fitted at its font, the first lane's name at the
    // labels' font and the annotation's fitted lines at their font.
    const std::vector<Ruvez::ROI> frames{namedFrame("F", "A very long gel name", 20, 20, 200, 100)};
    const std::vector<std::vector<Ruvez::BandLane2D>> lanes{
        {namedLane("L1", "Lane one", 60, 40), namedLane("L2", "Left out", 120, 40)}};
    Export::Annotation note = annotation("text", 30, 130, 250, 170, "#FF5000");
    note.text = {"Title of the blot", "second"};
    note.exportTextSize = 0;  // written in the labels' font, which it leaves alone
    const std::vector<Export::AnnotationGroup> groups{group(0, {note})};

    qxalgo::Image fitted = greyPicture(300, 200, 0);
    {
        Export::ExportTextCache text;
        const Export::ExportTextCache::Scope scope(&text);
        Export::FittedLabel frame;
        frame.lines = {"A very..."};
        frame.fontScale = 0.35;
        frame.thickness = 1;
        text.fits[{Export::LabelKind::frameName, 0, 0}] = frame;
        Export::FittedLabel leftOut;
        leftOut.fontScale = 0.5;
        leftOut.thickness = 1;
        text.fits[{Export::LabelKind::laneName, 0, 1}] = leftOut;
        Export::FittedLabel lines;
        lines.lines = {"Title...", "second"};
        lines.fontScale = 0.4;
        lines.thickness = 1;
        text.fits[{Export::LabelKind::textAnnotation, 0, 0}] = lines;
        Export::drawAllAnnotation(fitted, groups, lanes, frames, Export::Offset(), 0, kOne, 0.5, 1, 1, {});
    }
    writePicture("annotations-fitted-labels.png", fitted);

    qxalgo::Image expected = greyPicture(300, 200, 0);
    std::vector<Ruvez::ROI> renamed = frames;
    renamed[0].annotateText = "A very...";
    Export::drawAllAnnotation(expected, {}, {}, renamed, Export::Offset(), 0, kOne, 0.35, 1, 1, {});
    Export::drawAllAnnotation(expected, {}, {{lanes[0][0]}}, {}, Export::Offset(), 0, kOne, 0.5, 1, 1, {});
    cv::Mat pixels = drawnPixels(expected);
    Export::Annotation written = note;
    written.text = {"Title...", "second"};
    Export::drawAnnotationText(pixels, written, kOne, 0.4, 1);
    EXPECT_EQ(cv::norm(drawnPixels(fitted), pixels, cv::NORM_INF), 0.0);
    EXPECT_GT(countInkOf(pixels, cv::Rect(0, 0, 300, 200), kLabel), 50);
}
