#pragma once
// The tests' one door to the detector's private steps: each function hands its
// arguments to the step of the same name, so a test checks a step on its own without
// the step being part of the detector's public face. Public members are called directly.

#include "BandLaneDetectionImpl.h"

#include <opencv2/core.hpp>

namespace qxalgo {

struct BandLaneDetectionInternals {
    using BoxMeasurement = BandLaneDetectionImpl::BoxMeasurement;
    using ROI = BandLaneDetectionImpl::ROI;
    using Circle = BandLaneDetectionImpl::Circle;

    // ---- frame preparation ----
    static void normaliseFrame(BandLaneDetectionImpl& d, const cv::Mat& image, ROI frame,
                               bool keepWholeImage = true) {
        d.normaliseFrame(image, frame, keepWholeImage);
    }
    static void prepareGradients(BandLaneDetectionImpl& d, bool forLaneSearch = false) {
        d.prepareGradients(forLaneSearch);
    }
    static bool gradientsPrepared(const BandLaneDetectionImpl& d) { return d.gradientsPrepared(); }
    static cv::Mat_<float>& gradY(BandLaneDetectionImpl& d) { return d.grad_y_; }

    // ---- edge images ----
    static cv::Mat erodeLonePixels(const cv::Mat& edges) { return BandLaneDetectionImpl::erodeLonePixels(edges); }
    static cv::Mat erodeLonePixelsIn(const cv::Mat& edges, const cv::Rect& window) {
        return BandLaneDetectionImpl::erodeLonePixelsIn(edges, window);
    }
    static void erodeLonePixelsInPlace(cv::Mat& edges) { BandLaneDetectionImpl::erodeLonePixelsInPlace(edges); }
    static bool splitVerticalEdges(cv::Mat& gy, cv::Mat& rising) {
        return BandLaneDetectionImpl::splitVerticalEdges(gy, rising);
    }
    static void splitVerticalEdgesByOpenCv(cv::Mat& gy, cv::Mat& rising) {
        BandLaneDetectionImpl::splitVerticalEdgesByOpenCv(gy, rising);
    }

    // ---- quantification ----
    static void buildMeasurementImages(const BandLaneDetectionImpl& d, const Image& image, int radius,
                                       cv::Mat& measured, cv::Mat& topHat) {
        d.buildMeasurementImages(image, radius, measured, topHat);
    }
    static float globalLevel(const cv::Mat& backgroundPixels) {
        return BandLaneDetectionImpl::globalLevel(backgroundPixels);
    }
    static double globalLevelInCircle(const cv::Mat& measured, const Circle& circle) {
        return BandLaneDetectionImpl::globalLevelInCircle(measured, circle);
    }
    static BoxMeasurement measureBox(BandLaneDetectionImpl& d, const cv::Mat& measured, const cv::Mat& topHat,
                                     double globalLevel, int x1, int y1, int x2, int y2) {
        return d.measureBox(measured, topHat, globalLevel, x1, y1, x2, y2);
    }
};

}  // namespace qxalgo
