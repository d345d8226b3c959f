#pragma once

#include "BandLaneDetection.h"
#include "OpenCvCompat.h"

#include <string>
#include <utility>
#include <vector>

namespace qxalgo {

// The one detector implementation. Its detection half (frame preparation, lanes, band
// finding) and its quantification half (volumes, backgrounds, normalisation, debug
// pictures) live in separate source files named after what they hold.
class BandLaneDetectionImpl : public BandLaneDetection {
public:
    BandLaneDetectionImpl();
    ~BandLaneDetectionImpl() override;

    // ---- detection entries and angle filters ----
    void detect(const Image& image, ROI frame, std::vector<BandLane2D>& lanes) override;
    void detect_new(const Image& image, ROI frame, std::vector<BandLane2D>& lanes, int channel,
                    std::vector<BandLane2D>& result) override;
    int filterOutBands(const std::vector<BandLane2D>& in, std::vector<BandLane2D>& out, float lower,
                       float upper) override;
    int filterOutLanes(const std::vector<BandLane2D>& in, std::vector<BandLane2D>& out, float lower,
                       float upper) override;

    // ---- quantification, normalisation and debug pictures ----
    void analyis(const Image& image, std::vector<BandLane2D>& lanes, int channel, ROI rect, int radius) override;
    void analyis(const Image& image, std::vector<BandLane2D>& lanes, int channel, Circle circle,
                 int radius) override;
    void analyis(const Image& image, std::vector<Region2D>& regions, int channel, ROI rect, int radius) override;
    void analyis(const Image& image, std::vector<Region2D>& regions, int channel, Circle circle,
                 int radius) override;
    void computeAllNormFactor(const Image& image, const std::vector<std::pair<int, int>>& verticalRanges,
                              const std::vector<std::vector<BandLane2D>>& frames, int rbRadius, double widthRatio,
                              std::vector<std::vector<double>>& normFactors,
                              std::vector<std::vector<double>>& laneVolumes,
                              std::vector<std::vector<double>>& laneBackgroundVolumes,
                              std::vector<std::vector<double>>& laneAdjustedVolumes) override;
    void drawLaneBands(const Image& image, ROI frame, const std::vector<BandLane2D>& lanes, double a, double b,
                       const std::string& path) override;
    void saveLaneBands(const Image& image, ROI frame, const std::vector<BandLane2D>& lanes, double a, double b,
                       const std::string& path) override;
    void drawLaneBands(const Image& image, const std::vector<BandLane2D>& lanes, double a, double b, int n,
                       const std::string& path) override;
    void saveTPNImage(const Image& image, const std::vector<ROI>& frames,
                      const std::vector<std::pair<int, int>>& verticalRanges,
                      const std::vector<std::vector<BandLane2D>>& lanes,
                      std::vector<std::vector<double>>& normFactors, const std::string& path) override;

    // ---- detection half: non-virtual members ----

    // One maximum of a profile: position of the first sample of the maximum and the
    // value of the sample just before it.
    struct Peak {
        int position = 0;
        float value = 0.0f;
    };
    // A peak of one of two merged profiles; kind +1 first profile, -1 second.
    struct Peak3 {
        int position = 0;
        float value = 0.0f;
        int kind = 0;
    };
    struct sortPeak3BasedPosition {
        bool operator()(const Peak3& a, const Peak3& b) const { return a.position < b.position; }
    };
    // A left/right edge pair across a band and its plausibility score.
    struct Band_comp {
        int left = 0;
        int right = 0;
        double left_strength = 0.0;
        double right_strength = 0.0;
        double ref_strength = 0.0;
        int center = 0;
        float width = 0.0f;
        float pscore = 0.0f;
        void computePScore();
    };
    struct sortBandCompBasedPScore {
        bool operator()(const Band_comp& a, const Band_comp& b) const { return a.pscore > b.pscore; }
    };
    struct sortBandBasedYStrength {
        bool operator()(const Band2D& a, const Band2D& b) const { return a.band_s_y > b.band_s_y; }
    };

    // Frame preparation and image statistics. prepareData is normaliseFrame followed by
    // prepareGradients; band search inside given lanes needs only the first.
    void prepareData(const cv::Mat& image, ROI frame);
    // The window of the eroded rising and falling parts of any signed vertical derivative
    // dy, made from dy around the window only (the band search in given lanes reads it).
    static void erodedVerticalEdgesIn(const cv::Mat& dy, const cv::Rect& window, cv::Mat& rising, cv::Mat& falling);
    static double computeMedian(const cv::Mat& image);
    static float medianMat(const cv::Mat& m);
    static void stretchImage(const cv::Mat& in, cv::Mat& out, float low, float high, float gamma);

    // Profile extrema: appends the interior maxima of a 1 x n or n x 1 float profile.
    static void extrema(const cv::Mat& profile, std::vector<Peak>& peaks);
    // The maxima of a top-edge profile (kind +1) and a bottom-edge profile (kind -1),
    // merged in order of position: a +1 directly followed by a -1 brackets a band.
    static std::vector<Peak3> mergedEdgePeaks(const cv::Mat& topProfile, const cv::Mat& bottomProfile);

    // Line fitting.
    static double distance_to_line(const cv::Point_<float>& a, const cv::Point_<float>& b,
                                   const cv::Point_<float>& p);
    static void lineFittingRansac(std::vector<cv::Point_<float>>& points, std::vector<cv::Point_<float>>& inliers,
                                  cv::Vec<float, 4>& line, double threshold);

    // Lanes.
    void detectLanes(std::vector<BandLane2D>& lanes);
    // The same; with prepareGradientsWhenNeeded the frame's gradients are made only once a
    // band width is found, after the band width's own images are gone.
    void detectLanes(std::vector<BandLane2D>& lanes, bool prepareGradientsWhenNeeded);
    void computeBandWidth(int& band_width);
    static double computeMaxWidthOfPoints(std::vector<cv::Point> points);
    static double computeMaxHeightOfPoints(std::vector<cv::Point> points);
    void initialDetectLanes(std::vector<Lane2D>& lanes);
    void fitLaneBasedBands(BandLane2D& in, BandLane2D& out);
    void refineLanesNew(std::vector<BandLane2D>& bandlanes_in, std::vector<BandLane2D>& out);
    int angleFiltering(std::vector<BandLane2D> in, std::vector<BandLane2D>& out, float lower, float upper,
                       int mode) const;

    // Band finding in one lane. The edge images are eroded only in the lane's strip.
    void initialFindBandsInOneLane(Lane2D& lane, std::vector<Band2D>& bands);

    // Detection entry.
    void scaleAndShiftBandLanes(std::vector<BandLane2D>& lanes, ROI frame, double scale);


    // Bands inside given lanes: detection, filtering, and the contour-refined band
    // finder for one lane.
    struct sortLineBasedLanePosition {
        bool operator()(const BandLane2D& a, const BandLane2D& b) const { return a.lane.x1 < b.lane.x1; }
    };
    void detectBands(std::vector<BandLane2D>& lanes, int channel, ROI roi, std::vector<BandLane2D>& out);
    void filterBands(std::vector<BandLane2D>& lanes, int unused);
    void initialFindBandsInOneLaneNew(Lane2D& lane, std::vector<Band2D>& bands, int left_dist, int right_dist);
    // The bounding box, in window coordinates, of the largest blob Otsu's threshold finds
    // in a window of a [0, 1] image; false when it finds no blob at all. When no blob has
    // any area the box stays empty at the window's origin.
    static bool largestOtsuBlob(const cv::Mat& window, cv::Rect& box);

    // ---- debug pictures and working state ----

    // Debug pictures of a running detection, drawn over normed_image_ and dropped.
    void drawBands(std::vector<Band2D> bands, const std::string& name);
    void drawLanes(std::vector<Lane2D> lanes, const std::string& name);
    // Shows a one-row or one-column float curve as dots on a 256-row canvas.
    void plotCurve(const cv::Mat& curve, const std::string& name);

    // Working state, rebuilt by prepareData for every detection call.
    cv::Mat_<float> frame_image_;
    cv::Mat_<float> normed_image_;
    cv::Mat_<float> scaled_image_;
    cv::Mat_<float> img_norm_;
    cv::Mat_<float> grad_x_1;
    cv::Mat_<float> grad_x_2;
    cv::Mat_<float> grad_y_1;
    cv::Mat_<float> grad_y_2;
    cv::Mat_<float> blurred_image_;
    double scale_factor_ = 1.0;
    int background_ = -1;  // -1 keep, 1 invert, 0 decide from the frame border
    int band_width_ = 0;   // 0: no band found yet

private:
    // The tests' door to the detector's steps below (defined with the tests only).
    friend struct BandLaneDetectionInternals;

    // ---- detection steps ----

    // img_norm_ (the whole image over 255, inverted by background_) and the frame's
    // working images frame_image_, normed_image_ and scaled_image_. Without
    // keepWholeImage a frame smaller than the image is normalised alone and img_norm_
    // stays empty, unless the polarity is still to be read from the image's border.
    void normaliseFrame(const cv::Mat& image, ROI frame, bool keepWholeImage = true);
    // blurred_image_ and the gradient images of normed_image_, and grad_y_. forLaneSearch
    // makes only what lane finding reads: grad_x_1 and grad_y_.
    void prepareGradients(bool forLaneSearch = false);
    // Whether grad_y_ is still that of the present normed_image_.
    bool gradientsPrepared() const;
    // The pixels of erodeLonePixels(grad_y_1) and erodeLonePixels(grad_y_2) inside
    // window, made from grad_y_ around the window only. A zero may come out with the other
    // sign than in the whole images (see splitVerticalEdges).
    void erodedVerticalEdgesIn(const cv::Rect& window, cv::Mat& rising, cv::Mat& falling) const;
    // A 1 x n or n x 1 profile as a row of its own; empty for any other shape.
    static cv::Mat profileAsRow(const cv::Mat& profile);
    // A 3 x 3 erosion of an edge image, which removes lone pixels and one-pixel lines;
    // pixels outside the image take no part.
    static cv::Mat erodeLonePixels(const cv::Mat& edges);
    // The pixels of erodeLonePixels(edges) inside window (which lies in the image),
    // eroding only the window and the ring of pixels around it.
    static cv::Mat erodeLonePixelsIn(const cv::Mat& edges, const cv::Rect& window);
    // The same erosion written over its input.
    static void erodeLonePixelsInPlace(cv::Mat& edges);
    // The rising and falling parts of a vertical gradient, the values of cv::max(gy, 0)
    // and cv::max(0 - gy, 0), in one pass: rising into a new image, falling over gy.
    // Between those two OpenCV operations and this loop only a gradient of -0 could
    // differ (a maximum of -0 and +0 may keep either): false tells that gy held one, and
    // that gy and rising are not to be used.
    static bool splitVerticalEdges(cv::Mat& gy, cv::Mat& rising);
    // rising = max(gy, 0) and gy = max(0 - gy, 0) by OpenCV's operations.
    static void splitVerticalEdgesByOpenCv(cv::Mat& gy, cv::Mat& rising);

    // ---- quantification steps ----

    // What one box (a band or a rectangle region) measures against its three backgrounds.
    struct BoxMeasurement {
        double volume = 0.0;
        double area = 0.0;
        double density = 0.0;
        double median = 0.0;
        double localLevel = 0.0;
        double localVolume = 0.0;
        double localDensity = 0.0;
        double globalVolume = 0.0;
        double globalDensity = 0.0;
        double topHatVolume = 0.0;
        double topHatDensity = 0.0;
    };

    // The image quantities are measured on (grey levels as 32-bit float, inverted when
    // background_ > 0) and its top-hat with a (2r+1) square element. Always one channel:
    // only the first channel of a multi-channel file is measured.
    void buildMeasurementImages(const Image& image, int radius, cv::Mat& measured, cv::Mat& topHat) const;
    // Global background level of the background rectangle's pixels: one place past the
    // middle of their descending order (the last one for one or two pixels, 0 for none).
    static float globalLevel(const cv::Mat& backgroundPixels);
    // Mean over the pixels strictly inside the circle; 0 when it holds none.
    static double globalLevelInCircle(const cv::Mat& measured, const Circle& circle);
    // Measures the inclusive box; boxes that do not lie inside the image raise OpenCV's
    // sub-matrix assertion.
    BoxMeasurement measureBox(const cv::Mat& measured, const cv::Mat& topHat, double globalLevel, int x1, int y1,
                              int x2, int y2);
    void quantifyLaneBands(const cv::Mat& measured, const cv::Mat& topHat, double globalLevel,
                           std::vector<BandLane2D>& lanes, int channel, bool verbose);
    void quantifyRegions(const cv::Mat& measured, const cv::Mat& topHat, double globalLevel,
                         std::vector<Region2D>& regions, int channel);
    static void measureCircleRegion(const cv::Mat& measured, const cv::Mat& topHat, double globalLevel,
                                    Region2D& region);

    // The vertical derivative of the smoothed frame, signed: grad_y_1 and grad_y_2 are its
    // rising and falling parts, and lane finding splits it only where it reads it.
    cv::Mat_<float> grad_y_;

    // The reuse of the detector's float images, in one place: what each buffer holds now.
    struct WorkingBuffers {
        // A float image nobody reads any more (the band width's smoothed frame, a spare
        // image of the run), whose pages the next frame-size result is written into
        // instead of fresh ones.
        cv::Mat free;
        // Whole-picture float images of the run's spare images whose pages lane finding
        // works in at the frame's size (see frameImageOverSpare); handed back when it is
        // done.
        std::vector<cv::Mat> borrowed;
        // The size of the picture being searched: the size of the borrowed images.
        cv::Size pictureSize;
        // Lane finding writes the vertical derivative over the normalised frame, whose
        // pixels it no longer reads once smoothed: while normedHoldsDerivative, the
        // extremes of the normalised frame, which it logs, are these.
        bool normedHoldsDerivative = false;
        double normedMin = 0.0;
        double normedMax = 0.0;
        // normed_image_ as prepareGradients found it: while normed_image_ is still that
        // image, lane finding takes its vertical edge strength from grad_y_.
        cv::Mat gradientsSource;
        // Set by detect_new for its band search: the normalised image may be let go once
        // smoothed.
        bool normalisedImageMayGo = false;

        // The free image when it is a continuous float image of size whose pages are not
        // those of avoid (when given); it is kept no more either way.
        cv::Mat takeFree(cv::Size size, const cv::Mat* avoid);
    };
    WorkingBuffers buffers_;

    cv::Mat frameImageOverSpare(cv::Size frame);
    void giveBorrowedBack();
};

}  // namespace qxalgo
