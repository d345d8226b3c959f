#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <list>
#include <vector>

namespace qxalgo {

// Labels the connected areas of an 8-bit one-channel image. A pixel belongs to an area
// when the predicate says so; neighbours are taken with 4- or 8-connectivity.
//
// Two passes: the first hands out provisional labels in raster order and records which of
// them touch; one depth-first walk over that record then merges them, so the final areas
// are numbered 1 ... count in the raster order of their first pixel. Nothing is
// relabelled during the first pass.
//
// An object holds the state of one labelling; it must not be used by two threads at once.
class SimplyConnectedAreas {
public:
    typedef bool (*AreaPixelPredicate)(unsigned char);

    // "value > 0", the default predicate.
    static bool isNonZero(unsigned char value) { return value > 0; }

    // `no_label` marks the pixels outside every area. Provisional labels run from 1 up to
    // at most the pixel count, so set_image refuses a `no_label` in that range.
    explicit SimplyConnectedAreas(AreaPixelPredicate is_area_pixel = &SimplyConnectedAreas::isNonZero,
                                  bool four_connected = false, int no_label = 0);

    // Paints (unsigned char) `value` into every pixel of every area of more than
    // `size_limit` pixels, in place, and prints the area counts.
    void select_areas(cv::Mat& image, int size_limit, int value);

    // One bounding rectangle per area, element k for area k + 1; returns the count. The
    // labelling (labels(), links()) stays available until the next call.
    int64_t search_all_rects(const cv::Mat& image, std::vector<cv::Rect>& rects);

    // One outer contour per area, element k for area k + 1, in image coordinates; returns
    // the count.
    int search_all_contours(const cv::Mat& image, std::vector<std::vector<cv::Point>>& contours);

    // Releases the image and the labels, and destroys the touch lists (the list vector keeps
    // its capacity).
    void clear_memory();

    // Starts a labelling. The image must be 8-bit with one channel and have fewer pixels than
    // the largest `int`, since every pixel may need a label of its own; otherwise OpenCV's
    // assertion exception is thrown and nothing changes.
    void set_image(const cv::Mat& image);
    // Labels the image given to set_image.
    void search_areas();

    const cv::Mat& labels() const { return labels_; }
    const std::vector<std::list<int>>& links() const { return links_; }
    int count_of_areas() const { return count_of_areas_; }
    bool four_connected() const { return four_connected_; }
    int no_label() const { return no_label_; }

private:
    void search_in_inner(int y, int x, int& label);
    void solve_conflicts(int n);
    void record_touch(int& label, int u);

    cv::Mat image_;
    int rows_ = 0;
    int cols_ = 0;
    cv::Mat labels_;
    std::vector<std::list<int>> links_;
    AreaPixelPredicate is_area_pixel_;
    int count_of_areas_ = 0;
    bool four_connected_;
    int no_label_;
};

// Numbers the components of the undirected graph on the vertices 1 ... n (lists of
// neighbours, indexed by vertex) in the order of each component's smallest vertex:
// labels[v] becomes the component number of v; labels[0] stays 0 unless a list names
// vertex 0, which then joins the component that reaches it. Returns the number of
// components. The graph must have an entry for every vertex up to n and list only
// vertices 0 ... n; otherwise OpenCV's assertion exception is thrown.
int first_depth_search(const std::vector<std::list<int>>& graph, std::vector<int>& labels, int n);

// a = low eight bits of |a - b + offset|, pixel by pixel over a, in int without saturation.
// Both must be 8-bit one-channel and b at least as large as a; otherwise OpenCV's
// assertion exception is thrown and a is unchanged.
void align(cv::Mat& a, const cv::Mat& b, int offset);

}  // namespace qxalgo
