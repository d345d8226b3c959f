#pragma once
// Picture export: the records an export request travels in, the export's text and colour
// constants, and every export operation. The exported interface fills the records and
// calls runImageExport once per request; everything else is the export's own.

#include "BandLaneDetection.h"
#include "Image.h"
#include "OpenCvCompat.h"
#include "RuvezBandLaneDetection.h"
#include "ThreadShares.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Export {

using ImagePara = ruvez_qxalgo::RuvezBandLaneDetection::ImagePara;
using ROI = ruvez_qxalgo::RuvezBandLaneDetection::ROI;
using BandLane2D = ruvez_qxalgo::RuvezBandLaneDetection::BandLane2D;
using Band2D = ruvez_qxalgo::RuvezBandLaneDetection::Band2D;
using Region2D = ruvez_qxalgo::RuvezBandLaneDetection::Region2D;
using LVA = ruvez_qxalgo::RuvezBandLaneDetection::LVA;

// ---- records ----

// One annotation of a channel picture. roi keeps x1, x2, y1, y2 in that order, which is
// not the order the request gives them in.
struct Annotation {
    struct Roi {
        int32_t x1 = 0;
        int32_t x2 = 0;
        int32_t y1 = 0;
        int32_t y2 = 0;
    };
    float angle = 0.0f;
    std::string uid;  // no request key fills it
    std::string fillColor;
    std::string name;  // no request key fills it
    Roi roi;
    std::vector<std::string> text;
    int32_t exportTextSize = 16;
    std::string type;
    std::string textColor;
};

// The annotations of one channel.
struct AnnotationGroup {
    std::string layer;  // no request key fills it
    int32_t channel = 0;
    std::vector<Annotation> annotations;
};

// What to export and at which size. height precedes width although requests give width
// first.
struct ExportAttributes {
    bool export_layers = false;
    uint32_t format = 0;
    uint32_t channelSelection = 0;
    uint32_t dpi = 0;
    float height = 0.0f;
    float width = 0.0f;
    bool exportAnnotation = false;
    bool exportMarkers = false;
};

// Total-protein normalisation lanes as two parallel lists: entry i of both is one lane.
struct TPNLane {
    std::vector<std::string> uids;
    std::vector<LVA> areas;
};

struct TPNExportInfo {
    std::vector<int32_t> channels;
    TPNLane normalizeLanes;
    TPNLane referenceLane;
    TPNLane excludedLanes;
};

// A molecular-weight marker position: x the left edge of its frame, y the band's centre.
struct MarkerPoint {
    int32_t x = 0;
    int32_t y = 0;
};

// Marker positions of one frame keyed by weight, ascending.
using MarkerMap = std::map<float, std::vector<MarkerPoint>>;

// Margins in pixels: left, right, top, bottom.
struct Offset {
    int x1 = 0;
    int x2 = 0;
    int y1 = 0;
    int y2 = 0;
};

struct imgDim {
    double width = 0.0;
    double height = 0.0;
};

struct scaleRatio {
    double width = 0.0;
    double height = 0.0;
};

// The box of one measured text line, members in the order of Annotation::roi.
struct AnnotationROIDto {
    int x1 = 0;
    int x2 = 0;
    int y1 = 0;
    int y2 = 0;
};

// ---- constants ----

// Shared with the exported interface; every unit that includes this header holds its own
// copy, so none of them depends on another unit's initialisation order.
const std::string AnnotationTypeLine = "line";
const std::string AnnotationTypeText = "text";
const std::string AnnotationTypeShape = "shape";
const std::string AnnotationTypeArrow = "arrow";
const std::string overlayImgName = "overlay";
const std::string CONST_PNG = "png";
const std::string CONST_JPG = "jpg";
const std::string CONST_TIF = "tif";
const std::string CONST_WHITE = "white";
const std::string CONST_BLACK = "black";
const std::string NoFillColor = "#E9EBEC";

// Drawing colours, held once by the export.
extern const std::string blackBgRegion;
extern const std::string whiteBgRegion;
extern const std::string whiteBgRegionName;
extern const std::string blackBgRegionName;
extern const std::string frameColor;
extern const std::string laneColor;
extern const std::string excludedLaneColor;
extern const std::string referenceLaneColor;
extern const std::string bandColor;
extern const std::string annotationDefaultColor;

// Baseline out-value of the text measurements; nothing reads it. One per thread, as the
// pictures of an export are drawn side by side. (__thread, not thread_local: the int needs
// no constructor, and it is then reached without a wrapper call.)
extern __thread int baseline;

// ---- pipeline ----

std::string runImageExport(std::string inputFolder, std::string outputFolder,
                           std::vector<std::vector<BandLane2D>>& frameLanes, std::vector<ROI> frames,
                           std::vector<ImagePara> paras, ExportAttributes attributes, qxalgo::ImageMode mode,
                           std::vector<Region2D> regions, bool backgroundCorrection,
                           std::vector<unsigned int> overlayList, std::vector<AnnotationGroup> groups,
                           TPNExportInfo tpn, std::vector<MarkerMap> markers,
                           std::vector<std::string> hiddenLabels, std::string osName);
std::string getExportFormat(int format);

// Each file states the DPI when it is a positive finite number (see encodeExportPicture).
void writeAllExportedImages(std::string folder, std::vector<qxalgo::Image> images, std::string extension,
                            std::vector<unsigned int> list, std::string separator,
                            std::vector<std::string> names, double dpi = 0.0);

// A test's hook at one named point of writeAllExportedImages: just before the export makes
// or opens its output folder, with that folder's path (no trailing separator), so that a
// test may rename or remove the capture folder there. Empty in the library's own use.
extern std::function<void(const std::string& outputFolder)> beforeOutputFolder;

// ---- conversion and contrast ----

int getImageType(int bits, int channels);
double getNormalizeValue(int bits);
int getColorCvtFlag(int channels);
void imgConvertTo(cv::Mat src, cv::Mat& dst, int bits, int channels);
// The 8-bit level imgConvertTo brings each 16-bit level down to, indexed by the level.
const uint8_t* eightBitLevels();
void saveMatToImage(cv::Mat m, qxalgo::Image& img);
// The picture a drawing step draws on, in 8-bit colour, and in arrivedType the type the
// image held. An 8-bit colour picture that the image alone holds is taken out of it (the
// image is left empty until storeDrawnPicture puts the drawn picture back); any other is
// converted into a new matrix.
cv::Mat pictureToDrawOn(qxalgo::Image& image, int& arrivedType);
// Stores a picture a drawing step drew on in 8-bit colour: as it is when the picture came
// to the step as 8-bit colour (arrivedType), as 16-bit colour otherwise.
void storeDrawnPicture(cv::Mat drawn, int arrivedType, qxalgo::Image& image);
double scaleAxis(double value, double ratio);
void runImageContrast(const qxalgo::Image& in, qxalgo::Image& out, ImagePara para);
// The 16-bit level runImageContrast maps each 16-bit level to, in one row of 65536.
cv::Mat contrastLevels(const ImagePara& para);
double getContrastThreshold(qxalgo::ImageMode mode, int channelIndex, int channelType);
void calculateAutoContrast(qxalgo::Image img, ImagePara& para, qxalgo::ImageMode mode, int channelIndex,
                           int channelType);

// ---- background correction and saturation ----

void runBackgroundCorrection(qxalgo::Image in, qxalgo::Image& out, qxalgo::ImageMode mode, unsigned int);
void findSaturatedPixels(qxalgo::Image img, int backgroundSign, std::vector<std::vector<bool>>& mask);
void performSaturation(qxalgo::Image in, qxalgo::Image& out, qxalgo::ImageMode mode, bool noFalseColor,
                       std::vector<std::vector<bool>> mask);
// performSaturation's marks, on an 8-bit colour picture in place.
void markSaturatedPixels(cv::Mat& bgr, qxalgo::ImageMode mode, bool noFalseColor,
                         const std::vector<std::vector<bool>>& mask);

// ---- false colour and overlay ----

void runChannelFalseColor(qxalgo::Image in, qxalgo::Image& out, qxalgo::ImageMode mode, int r, int g, int b,
                          int, int backgroundSign, bool invert, int channelType);
// The false-coloured picture runChannelFalseColor stores, in 8-bit colour (the levels it
// stores are these times 255); empty when the channel keeps its grey. With contrast (a
// table of 65536 levels, for a 16-bit grey picture only), of the picture with its levels
// mapped through the table first.
cv::Mat channelFalseColour(const qxalgo::Image& in, qxalgo::ImageMode mode, int r, int g, int b, int backgroundSign,
                           bool invert, int channelType, const uint16_t* contrast = nullptr);
bool isBlackOrWhiteFalseColor(int r, int g, int b);
bool isOppositeColor(int r, int g, int b, int backgroundSign);
bool isSameColor(int r, int g, int b, int backgroundSign);
void screenBlend(cv::Mat& top, cv::Mat& base);
void multiplyBlend(cv::Mat& top, cv::Mat& base);
// With eightBit the overlay is stored in 8-bit colour, its levels without the factor 255.
void runOverlay(std::vector<qxalgo::Image>& images, qxalgo::ImageMode mode, std::vector<ImagePara> paras,
                std::vector<unsigned int> overlayList, std::vector<std::string>& names, bool eightBit = false);
void addOverlayInOverlayList(std::vector<qxalgo::Image> images, std::vector<unsigned int>& overlayList, int index);
void removeOverlayInOverlayList(std::vector<qxalgo::Image> images, std::vector<unsigned int>& overlayList,
                                int index);

// ---- layout, margins and DPI ----

AnnotationROIDto getAnnotationRoi(int x, int y, float angle, std::string text, double fontScale, int thickness);
Annotation getAnnotationObject(int x, int y, Offset offset, float angle, std::string text, double fontScale,
                               int thickness);
void getMinMaxOffset(Offset& offset, AnnotationROIDto box, imgDim imageSize);
void getTextAnnotationOffset(Offset& offset, Annotation annotation, imgDim imageSize, double fontScale,
                             int thickness);
void getOffsetForAspectRatio(Offset& offset, imgDim imageSize);
void calculateOffset(std::vector<AnnotationGroup> groups, std::vector<std::vector<BandLane2D>> frameLanes,
                     std::vector<ROI> frames, Offset& offset, imgDim imageSize, double fontScale, int thickness);
void calculateOffsetForFrameName(std::vector<ROI> frames, Offset& offset, imgDim imageSize, scaleRatio ratio,
                                 double fontScale, int thickness);
void findAverageYvalueOfMarker(std::vector<MarkerMap>& markers, double, int);
// Margins that hold every marker weight label inside the export picture. The labels are
// measured at the export's own font, which follows the export size, which follows the
// margins: fontScale and thickness are the values updateFontScale starts from.
void calculateMarkerOffset(Offset& offset, std::vector<MarkerMap> markers, double fontScale, int thickness,
                           ExportAttributes attributes, imgDim imageSize);
void scaleImageBasedOnOffset(qxalgo::Image& image, Offset offset);
// What scaleImageBasedOnOffset and a bilinear resize of the margined picture to exportSize
// give (within a level where resize's rounding differs), without the margined picture: the
// picture is resampled straight into its place on a white canvas of the export size and
// stored as 8-bit colour.
void placeOnExportCanvas(qxalgo::Image& picture, Offset offset, cv::Size exportSize);
// The 16-bit picture (grey or colour) resized to exportSize as scaleImageForDPI resizes it
// and brought to 8-bit colour as the pictures are written, in one pass without the 16-bit
// picture of the export size; false, and the picture untouched, for any other picture.
// With eightBitColour, an 8-bit colour picture is taken for the 16-bit one of its levels
// times 255 (what the channel steps keep at 8 bits).
bool resizeOntoExportCanvas(qxalgo::Image& picture, cv::Size exportSize, bool eightBitColour = false);
// The only place where centimetres at a DPI become pixels (width, height), unrounded.
imgDim centimetresAtDpi(double widthCm, double heightCm, double dpi);
// The requested box of the export in pixels.
imgDim requestedExportBox(const ExportAttributes& attributes);
// The export size: the box narrowed on one side to the picture's aspect. Throws as
// checkExportImageSize for a box or a fitted size the layout cannot work with.
imgDim fitExportSize(imgDim box, imgDim pictureSize);
// The pixels the pictures are made with for an export size: each side truncated.
cv::Size exportCanvasSize(imgDim exportSize);
// The stroke of frames, lanes, regions and shapes: one pixel per 700 of the export's
// geometric mean side, at least one.
int exportLineThickness(imgDim exportSize);
void calculateExportImageDim(double& height, double& width, qxalgo::Image image, int dpi);
// The same for a picture of the given size.
imgDim calculateExportImageDim(const ExportAttributes& attributes, imgDim pictureSize);
// calculateExportImageDim for a picture of the given size, without the picture.
void exportDimOfSize(double& height, double& width, imgDim pictureSize, int dpi);
imgDim scaleImageForDPI(std::vector<qxalgo::Image>& images, ExportAttributes attributes,
                        std::vector<unsigned int> list);
scaleRatio calculateScaleRatio(imgDim exportSize, imgDim imageSize, Offset offset);
void scaleAnalysisObject(std::vector<ROI>& frames, std::vector<std::vector<BandLane2D>>& frameLanes,
                         TPNExportInfo& tpn, scaleRatio ratio, Offset offset);
void scaleRegions(std::vector<Region2D>& regions, scaleRatio ratio, Offset offset);
void scaleMarkerObject(std::vector<MarkerMap>& markers, scaleRatio ratio, Offset offset, double, int);
void updateAnnotationGroupRoi(std::vector<AnnotationGroup>& groups, Offset offset, scaleRatio ratio);
void updateFontScale(imgDim exportSize, double& fontScale, int& thickness);
// updateFontScale without its log lines.
void exportFontScale(imgDim exportSize, double& fontScale, int& thickness);

// Where labels stand in the export picture, in its pixels. The margins are sized from these
// places and the labels drawn at them, so that what is measured is what is drawn.
//
// The box a text's ink can cover, written from origin (its baseline's start) and turned by
// angle degrees (positive: counter-clockwise as displayed) about pivot. Empty for a font no
// picture can show.
cv::Rect textInkBox(const std::string& text, cv::Point origin, double fontScale, int thickness, float angle,
                    cv::Point pivot);
// The font frame and lane names are written in: that of the first text annotation with a
// usable size of its own in the last group that has one, else the labels' font (fontScale,
// thickness) unchanged.
void laneLabelFont(const std::vector<AnnotationGroup>& groups, scaleRatio ratio, double& fontScale, int& thickness);
// A frame's name stands left-aligned under the frame (given in export pixels), its top two
// pixels below the frame's edge.
cv::Point frameNameOrigin(const ROI& frame, const std::string& text, double fontScale, int thickness);
// A lane's name rises at 45 degrees from the lane's top-left corner.
constexpr float kLaneNameAngle = 45.0f;
// Where a region's name starts (region in export pixels, the export's font).
cv::Point regionNameOrigin(const Region2D& region, double fontScale, int thickness);
// The box a text annotation's ink and fill can cover, the annotation in export pixels, in
// the font drawAnnotation writes it in; empty when it writes nothing.
cv::Rect textAnnotationInk(Annotation annotation, scaleRatio ratio, double labelScale, int labelThickness);
// The same for the annotation's lines written at the given font.
cv::Rect textBlockInk(const Annotation& annotation, double fontScale, int thickness);
// The font drawAnnotation writes a text annotation in (from labelScale and labelThickness);
// false when it writes none.
bool textAnnotationFont(const Annotation& annotation, scaleRatio ratio, double& fontScale, int& thickness);

// ---- the labels of one export ----

// No label draws more code points than this: a figure shows no name of thousands, and a
// text's cost then has a bound.
constexpr std::size_t kMaxLabelCodePoints = 256;
// The code points of a UTF-8 text (every byte that continues no sequence counts as one).
std::size_t codePointCount(const std::string& text);
// What a cut label ends with: "..." for a text the label font draws (plain ASCII, or any
// text when no Unicode font is found), U+2026 otherwise, so that a cut name stays in the
// font it is drawn in.
std::string labelEllipsis(const std::string& text);
// The text's first `keep` code points followed by the ellipsis.
std::string cutLabelText(const std::string& text, std::size_t keep);
// The text as a label draws it: unchanged up to kMaxLabelCodePoints code points, else cut
// to that many with the ellipsis counted; `cut` tells which.
std::string capLabelText(const std::string& text, bool& cut);
// The label texts of an export request capped, each capped one said on stdout.
void capLabelTexts(std::vector<ROI>& frames, std::vector<std::vector<BandLane2D>>& frameLanes,
                   std::vector<Region2D>& regions, std::vector<AnnotationGroup>& groups);

// Which label of the request: frame k, lane (frame k, lane j), text annotation (group k,
// annotation j), region k, marker weight (frame map k, weight j in ascending order).
enum class LabelKind { frameName, laneName, textAnnotation, regionName, markerWeight };
struct LabelId {
    LabelKind kind = LabelKind::frameName;
    int first = 0;
    int second = 0;
    bool operator<(const LabelId& o) const {
        if (kind != o.kind) return kind < o.kind;
        if (first != o.first) return first < o.first;
        return second < o.second;
    }
};
// How one label is drawn once the export's geometry is known.
struct FittedLabel {
    std::vector<std::string> lines;  // the text (one line but for text annotations), maybe cut
    double fontScale = 0.0;          // the label's own font, maybe smaller than the plan's
    int thickness = 0;
    cv::Point shift;                 // added to where it stands (region names stacked up)
    bool onMargin = false;           // most of its ink on the white margin
};

struct UnicodeInk;  // a text rendered by the Unicode font (ImageExportUnicodeText.cpp)

// The text work of one export, shared by its drawing threads: each distinct label text
// goes through a font once (the label font's advances of an ASCII text, from which its
// size at any scale is the label font's own arithmetic; the Unicode font's rendering of a
// text at each pixel size), and the fitted labels. An export makes one and holds it in a
// Scope for the whole call; drawOnEachPicture hands it to the drawing threads. Outside any
// scope every measurement goes through the font again, as a plain call would.
class ExportTextCache {
public:
    static ExportTextCache* current();
    class Scope {
    public:
        explicit Scope(ExportTextCache* cache);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ExportTextCache* outer_;
    };

    std::mutex mutex;
    std::map<std::string, std::vector<int>> advances;
    std::map<std::string, std::shared_ptr<const UnicodeInk>> inks;  // keyed by text and font setting
    std::map<LabelId, FittedLabel> fits;  // written before the drawing, only read by it
};
// The fitted label of the current export, or null.
const FittedLabel* fittedLabel(const LabelId& id);
// How many times a label text went through a font (see ExportTextCache), since the start.
std::uint64_t textShapingCount();
// One more of them.
void countTextShaping();

// The labels one export draws, with the request's objects in capture pixels.
struct ExportLabels {
    std::vector<ROI> frames;
    std::vector<std::vector<BandLane2D>> frameLanes;
    std::vector<AnnotationGroup> groups;
    std::vector<Region2D> regions;
    std::vector<MarkerMap> markers;  // one averaged point per weight
    std::vector<std::string> hiddenLabels;
    bool names = false;    // frame and lane names and text annotations (exportAnnotation)
    bool regionNames = false;  // export_layers
    bool weights = false;  // exportMarkers
};
// The layout of one export at the given margins: its size, the scale from capture to
// export pixels and the export's fonts.
// The geometry of one export, computed once and used by the margins, the canvas step and
// every drawing step alike.
struct ExportPlan {
    Offset offset;
    imgDim exportSize;  // unrounded; the pictures are made at canvas
    cv::Size canvas;
    scaleRatio ratio;
    double fontScale = 0.43;  // region names, weights, frame numbers
    int fontThickness = 1;
    int lineThickness = 1;    // frames, lanes, bands, regions and shape annotations
    double labelScale = 0.43;  // frame and lane names
    int labelThickness = 1;
};
// sizing: the size of the picture the export size follows (the first listed picture).
ExportPlan planExportAt(const ExportAttributes& attributes, imgDim imageSize, imgDim sizing, Offset offset,
                        const std::vector<AnnotationGroup>& groups);
// The same for the picture the canvas is made from already given with its margins (or
// without them, where they are not placed on the pictures).
ExportPlan planExportOf(const ExportAttributes& attributes, imgDim imageSize, imgDim canvasPicture, Offset offset,
                        const std::vector<AnnotationGroup>& groups);
// The log lines of the plan's export area and font.
void printExportPlan(const ExportPlan& plan);
// Every label's ink box in the export picture at the plan.
std::vector<cv::Rect> labelInkBoxes(const ExportPlan& plan, const ExportLabels& labels);
// Every label at the plan, in the order labelInkBoxes gives their boxes: how it is drawn,
// its ink box with that, and its ink box drawn otherwise (its lines at a font). Region names
// whose ink lies mostly on the margin are stacked upwards where one would overlap an
// earlier one of the same channel.
struct PlacedLabel {
    LabelId id;
    std::string what;  // "lane name", ...
    FittedLabel fit;
    cv::Rect ink;
    std::function<cv::Rect(const std::vector<std::string>&, double, int)> inkAt;
};
std::vector<PlacedLabel> placeLabels(const ExportPlan& plan, const ExportLabels& labels);
// Every label placed at the plan, and those whose ink does not lie inside the picture off
// its outermost pixels drawn smaller, down to a legible floor, then cut with an ellipsis
// (left out when not even that fits), each such one said on stdout. Kept in the current
// export's text cache for the drawing.
void fitLabelsInPicture(const ExportPlan& plan, const ExportLabels& labels);
// The margins widened, as little as needed, until every label's ink lies inside the export
// picture without touching its edge. Margins that already hold every label stay as they are.
// The gel keeps at least half the picture's width and height: a margin is never wider than
// half the picture's side; and a widening that brings the labels no nearer to fitting is
// not made. Labels still not inside are fitted by fitLabelsInPicture.
void fitLabelsInMargins(Offset& offset, const ExportAttributes& attributes, imgDim imageSize, imgDim sizing,
                        const ExportLabels& labels);
// The margins no wider than half the picture's side each, so that the gel keeps at least
// half the picture's width and height whatever a label asks.
Offset marginsWithinHalf(Offset offset, imgDim imageSize);
void updateShapeDrawFontSetting(imgDim exportSize, int& a, int& b, int& c);
// Export sizes and margins the layout can work with: at least one pixel each way, within
// the pixel-geometry coordinate limit, margins not negative. Each throws qxalgo::Exception
// -7 "ERROR! Export image size is not valid" otherwise.
void checkExportImageSize(double width, double height);
void checkRequestedExportSize(const ExportAttributes& attributes);
void checkMarginedSize(const Offset& offset, imgDim imageSize);
// The most pixels an export picture (or any whole picture an export makes) may have.
constexpr std::int64_t kMaxExportPixels = std::int64_t(1) << 28;
// An export picture of the truncated size within kMaxExportPixels; -7 as above otherwise.
void checkExportPictureSize(imgDim exportSize);

// ---- colours and text ----

cv::Scalar hex2bgr(std::string colour);
void drawText(cv::Mat& image, std::string text, cv::Point origin, cv::Scalar colour, double fontScale,
              int thickness);
void drawLine(cv::Mat& image, cv::Point from, cv::Point to, int thickness);
void drawLine(cv::Mat& image, cv::Point from, cv::Point to, std::string colour, int thickness, int lineType);
cv::Size calculateTextSize(std::string text, double fontScale, int thickness);
void overlayText(cv::Mat textLayer, cv::Mat& image);
// overlayText of an 8-bit colour layer that is black outside `part` of the picture, given
// as that part alone. A picture that already is 8-bit colour changes in place.
void overlayTextPart(const cv::Mat& layerPart, cv::Mat& image, cv::Rect part);
// The smallest rectangle outside which every channel of every pixel of layer is 0.
cv::Rect inkBounds(const cv::Mat& layer);
// inkBounds(layer), and in `bands` the ink of each band of `band` rows of the layer (band k
// holding rows k * band on, the last band what remains): the band's rows and the columns its
// ink spans, one rectangle for each band with ink, top to bottom. Outside them the layer is 0.
cv::Rect inkBands(const cv::Mat& layer, int band, std::vector<cv::Rect>& bands);
// overlayText(placeTextLayer(layer, angle, centreX, centreY, picture.size()), picture)
// without the picture-sized placed layer; returns inkBounds(layer).
cv::Rect overlayTurnedText(const cv::Mat& layer, float angle, std::int64_t centreX, std::int64_t centreY,
                           cv::Mat& picture);
// The text layer turned by angle about its centre, with that centre moved to (centreX,
// centreY) of a picture of the given size.
cv::Mat placeTextLayer(const cv::Mat& layer, float angle, std::int64_t centreX, std::int64_t centreY, cv::Size size);
void getAnnotationTextCenter(std::vector<std::string> lines, int& halfWidth, int& halfHeight, double fontScale,
                             int thickness);
void calculateTextAnnotationFontSetting(Annotation annotation, scaleRatio ratio, double& fontScale,
                                        int& thickness);
// Whether a text annotation's own size gives a font a picture can show. A size that is
// missing (read as 0), not above 0, or so large that no picture holds one letter gives
// none: such a text leaves the labels' font alone and is written in it.
bool hasUsableTextSize(const Annotation& annotation, scaleRatio ratio);
void textAnnotationSizeForBox(Annotation annotation, double& fontScale, int& thickness);

// A line a drawing step prints on standard output. On a thread that holds its lines (see
// HeldDrawingLines) it is kept there instead, for the export to print the lines of pictures
// drawn side by side in the order one thread drawing them in turn would have printed them.
void tellDrawingLine(const std::string& line);

class HeldDrawingLines {
public:
    HeldDrawingLines();  // this thread's lines are held here for as long as it lives
    ~HeldDrawingLines();
    HeldDrawingLines(const HeldDrawingLines&) = delete;
    HeldDrawingLines& operator=(const HeldDrawingLines&) = delete;
    std::vector<std::string> lines;

private:
    HeldDrawingLines* outer_;
};

// draw(images.at(i), i) for every i of the list, the pictures side by side, with the outcome
// of the plain loop over the list: a picture listed twice is drawn twice, in turn, by one
// thread; the lines a drawing tells are printed afterwards in the list's order; of several
// failures the first in the list's order is raised, after the lines told before it. Drawing
// one picture must read nothing another drawing writes.
template <typename Draw>
void drawOnEachPicture(std::vector<qxalgo::Image>& images, const std::vector<unsigned int>& list, const Draw& draw) {
    // The places in the list of each picture, pictures in the order they first appear.
    std::vector<std::vector<std::size_t>> places;
    for (std::size_t k = 0; k < list.size(); ++k) {
        std::size_t p = 0;
        while (p < places.size() && list[places[p].front()] != list[k]) ++p;
        if (p == places.size()) places.emplace_back();
        places[p].push_back(k);
    }
    std::vector<std::vector<std::string>> told(list.size());
    std::vector<std::exception_ptr> failed(list.size());
    std::exception_ptr unused;
    ExportTextCache* const text = ExportTextCache::current();
    qxalgo::forEachIndexInParallel(
        places.size(),
        [&](std::size_t p) {
            const ExportTextCache::Scope textScope(text);
            for (std::size_t k : places[p]) {
                HeldDrawingLines held;
                try {
                    draw(images.at(list[k]), list[k]);
                } catch (...) {
                    failed[k] = std::current_exception();
                }
                told[k] = std::move(held.lines);
                if (failed[k]) return;  // as the loop, which stops at its first failure
            }
        },
        unused, static_cast<double>(places.size()));
    for (std::size_t k = 0; k < list.size(); ++k) {
        for (const std::string& line : told[k]) tellDrawingLine(line);
        if (failed[k]) std::rethrow_exception(failed[k]);
    }
}

// ---- annotations ----

void drawAllAnnotation(qxalgo::Image& picture, std::vector<AnnotationGroup> groups,
                       std::vector<std::vector<BandLane2D>> frameLanes, std::vector<ROI> frames, Offset offset,
                       int channel, scaleRatio ratio, double fontScale, int fontThickness, int lineThickness,
                       std::vector<std::string> hiddenLabels);
// The same at the plan's label font, ratio and line thickness.
void drawAllAnnotation(qxalgo::Image& picture, const std::vector<AnnotationGroup>& groups,
                       const std::vector<std::vector<BandLane2D>>& frameLanes, const std::vector<ROI>& frames,
                       int channel, const ExportPlan& plan, const std::vector<std::string>& hiddenLabels);
// labelScale and labelThickness: the font of the frame and lane names, in which a text
// without a usable size of its own is written.
void drawAnnotation(cv::Mat& picture, Annotation annotation, scaleRatio ratio, int lineThickness, double labelScale,
                    int labelThickness);
void drawAnnotationText(cv::Mat& picture, Annotation annotation, scaleRatio ratio, double fontScale,
                        int thickness);
void drawAnnotationBox(cv::Mat& picture, Annotation annotation, int thickness);
// The arrow head's length on an export picture of the given size: 18 pixels on 700 x 700,
// and the same share of any other picture, on the strokes' scale (one pixel per 700 of the
// picture's geometric mean size); never under 5 pixels, where a head stops reading as one.
double arrowHeadLength(cv::Size picture);
void drawAnnotationArrow(cv::Mat& picture, Annotation annotation, int thickness, double headLength = 18.0);
void drawAnnotationLine(cv::Mat& picture, Annotation annotation, int thickness);
void drawAnnotationLaneList(cv::Mat& picture, std::vector<Annotation> labels, double fontScale, int thickness);

// ---- frames, lanes and bands ----

void drawLaneBands(qxalgo::Image& image, std::vector<std::vector<BandLane2D>> frameLanes, std::vector<ROI> frames,
                   unsigned int channel, scaleRatio ratio, TPNExportInfo tpn, double fontScale, int fontThickness,
                   int lineThickness);
void drawLane(cv::Mat& picture, std::vector<Band2D> bands, cv::Point top, cv::Point bottom, unsigned int channel,
              float threshold, int laneIndex, scaleRatio ratio, double fontScale, int fontThickness,
              int lineThickness);
void drawLVALane(cv::Mat& picture, cv::Point top, cv::Point bottom, int laneIndex, scaleRatio ratio, LVA area,
                 double fontScale, int fontThickness, std::string laneKind, int lineThickness);
Offset getFrameNumberOffset(std::string label, scaleRatio ratio, double fontScale, int thickness);

// (true, index of the first equal element) or (false, -1).
template <typename T>
std::pair<bool, int> findInVector(const std::vector<T>& list, const T& value) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == value) return {true, static_cast<int>(i)};
    }
    return {false, -1};
}

// ---- regions ----

void drawRegionList(qxalgo::Image& image, std::vector<Region2D> regions, int channel, double fontScale,
                    int fontThickness, int lineThickness);
// The outline and label colours of the regions of one channel.
struct RegionColours {
    cv::Scalar outline;
    cv::Scalar label;
};
// The colours for regions over a capture, chosen by the darkness of the capture's own
// pixels (the channel as displayed, before margins, resizing or any drawing), so that the
// same gel gives the same colours whatever the export's box, DPI, crop or names.
RegionColours regionColoursOf(const cv::Mat& capture);
// drawRegionList with the colours given for every region instead of chosen from the
// picture as drawn so far.
void drawRegionList(qxalgo::Image& image, const std::vector<Region2D>& regions, int channel, double fontScale,
                    int fontThickness, int lineThickness, const RegionColours& colours);
void getRegionColor(cv::Mat picture, cv::Scalar& outline, cv::Scalar& label);
bool isDarkImage(cv::Mat picture);

// ---- marker weights ----

void drawMarkerWeights(qxalgo::Image& image, std::vector<MarkerMap> markers, scaleRatio ratio, double fontScale,
                       int fontThickness);
// Where a weight's tick and label stand in the export picture, for a marker point already
// moved into it. The tick runs from 3 to 13 scaled pixels left of the frame edge, 2 below
// the band centre; the label is right-aligned, its end one label gap left of the tick's
// far end, its baseline 5 scaled pixels below the band centre. Gap and label width are
// both pixels of the export picture at the label font, so that the label keeps its
// proportions to the picture at every resolution.
struct MarkerLabelPlace {
    cv::Point textOrigin;  // bottom-left of the text, as putText takes it
    cv::Size textSize;     // at the label font; 0 x 0 when no picture can show that font
    cv::Point tickNear;
    cv::Point tickFar;
};
MarkerLabelPlace markerLabelPlace(const std::string& text, MarkerPoint point, scaleRatio ratio, double fontScale,
                                  int thickness);
// The space between a weight label and its tick: half a digit's width at the label font.
int markerLabelGap(double fontScale, int thickness);
// The label of a weight: no sign, at most three decimals, cut rather than rounded.
std::string getMarkerWeightText(float weight);

}  // namespace Export
