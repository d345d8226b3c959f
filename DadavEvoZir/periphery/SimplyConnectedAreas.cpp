#include "SimplyConnectedAreas.h"

#include "OpenCvCompat.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <limits>

namespace qxalgo {

namespace {

// The walk itself, for a graph known to stay within 0 ... n.
int number_components(const std::vector<std::list<int>>& graph, std::vector<int>& labels, int n) {
    labels.assign(n >= 0 ? static_cast<size_t>(n) + 1 : 0, 0);
    if (n < 1) return 0;

    int count = 0;
    // An explicit stack: a long chain of touching labels cannot exhaust the call stack.
    std::vector<int> stack;
    for (int v = 1; v <= n; ++v) {
        if (labels[v] != 0) continue;
        labels[v] = ++count;
        stack.push_back(v);
        while (!stack.empty()) {
            const int w = stack.back();
            stack.pop_back();
            for (int u : graph[static_cast<size_t>(w)]) {
                if (labels[u] == 0) {
                    labels[u] = count;
                    stack.push_back(u);
                }
            }
        }
    }
    return count;
}

}  // namespace

SimplyConnectedAreas::SimplyConnectedAreas(AreaPixelPredicate is_area_pixel, bool four_connected, int no_label)
    : is_area_pixel_(is_area_pixel), four_connected_(four_connected), no_label_(no_label) {}

void SimplyConnectedAreas::set_image(const cv::Mat& image) {
    // Pixels are read as bytes; any other layout would be misread, or read past its rows.
    CV_Assert(image.dims <= 2 && image.type() == CV_8UC1);
    const int64_t pixels = static_cast<int64_t>(image.rows) * image.cols;
    // Provisional labels are ints and may reach the pixel count.
    CV_Assert(pixels < std::numeric_limits<int>::max());
    CV_Assert(no_label_ < 1 || no_label_ > pixels);

    image_ = image;
    rows_ = image.rows;
    cols_ = image.cols;
    count_of_areas_ = 0;
    labels_ = cv::Mat(rows_, cols_, CV_32SC1, cv::Scalar(no_label_));
    links_.clear();
    links_.resize(static_cast<size_t>(pixels) + 1);
}

void SimplyConnectedAreas::search_areas() {
    // Neighbours already visited are recognised by their label rather than by asking the
    // predicate again: the predicate is asked once per pixel.
    int counter = 0;
    for (int y = 0; y < rows_; ++y) {
        const unsigned char* pixels = image_.ptr<unsigned char>(y);
        int* row = labels_.ptr<int>(y);
        const int* up = y > 0 ? labels_.ptr<int>(y - 1) : nullptr;
        for (int x = 0; x < cols_; ++x) {
            if (!is_area_pixel_(pixels[x])) continue;
            int label;
            if (y == 0) {
                label = (x > 0 && row[x - 1] != no_label_) ? row[x - 1] : ++counter;
            } else if (x == 0) {
                if (up[0] != no_label_)
                    label = up[0];
                else if (four_connected_ || cols_ < 2)
                    label = ++counter;
                else if (up[1] != no_label_)
                    label = up[1];
                else
                    label = ++counter;
            } else {
                label = no_label_;
                search_in_inner(y, x, label);
                if (label == no_label_) label = ++counter;
            }
            row[x] = label;
        }
    }
    solve_conflicts(counter);
}

void SimplyConnectedAreas::record_touch(int& label, int u) {
    if (label == no_label_) {
        label = u;
    } else if (label != u) {
        links_[u].push_back(label);
        links_[label].push_back(u);
    }
}

void SimplyConnectedAreas::search_in_inner(int y, int x, int& label) {
    const int* row = labels_.ptr<int>(y);
    const int* up = labels_.ptr<int>(y - 1);
    if (row[x - 1] != no_label_)
        label = row[x - 1];
    else if (!four_connected_ && up[x - 1] != no_label_)
        label = up[x - 1];

    if (up[x] != no_label_)
        record_touch(label, up[x]);
    else if (!four_connected_ && x + 1 < cols_ && up[x + 1] != no_label_)
        record_touch(label, up[x + 1]);
}

void SimplyConnectedAreas::solve_conflicts(int n) {
    std::vector<int> map;
    // The touch lists of a labelling hold provisional labels 1 ... n only, so the checks of
    // first_depth_search would only cost a second pass over them.
    count_of_areas_ = number_components(links_, map, n);
    for (int y = 0; y < rows_; ++y) {
        int* row = labels_.ptr<int>(y);
        for (int x = 0; x < cols_; ++x)
            if (row[x] != no_label_) row[x] = map[row[x]];
    }
}

void SimplyConnectedAreas::select_areas(cv::Mat& image, int size_limit, int value) {
    set_image(image);
    search_areas();
    std::cout << "count_of_areas = " << count_of_areas_ << std::endl;

    std::vector<int> sizes(static_cast<size_t>(count_of_areas_) + 1, 0);
    for (int y = 0; y < rows_; ++y) {
        const int* row = labels_.ptr<int>(y);
        for (int x = 0; x < cols_; ++x)
            if (row[x] != no_label_) ++sizes[row[x]];
    }
    // Areas are numbered 1 ... count, so a flag per label stands in for a sorted list of
    // the selected labels.
    std::vector<char> selected(sizes.size(), 0);
    int count_selected = 0;
    for (int k = 1; k <= count_of_areas_; ++k) {
        if (sizes[k] > size_limit) {
            selected[k] = 1;
            ++count_selected;
        }
    }
    std::cout << "count_areas with need square = " << count_selected << std::endl;

    const unsigned char paint = static_cast<unsigned char>(value);
    for (int y = 0; y < rows_; ++y) {
        const int* row = labels_.ptr<int>(y);
        unsigned char* pixels = image.ptr<unsigned char>(y);
        for (int x = 0; x < cols_; ++x)
            if (row[x] != no_label_ && selected[row[x]]) pixels[x] = paint;
    }
    clear_memory();
}

int64_t SimplyConnectedAreas::search_all_rects(const cv::Mat& image, std::vector<cv::Rect>& rects) {
    set_image(image);
    search_areas();
    // x and y hold running minima, width and height running maxima until the end.
    rects.assign(static_cast<size_t>(count_of_areas_), cv::Rect(cols_, rows_, 0, 0));
    for (int y = 0; y < rows_; ++y) {
        const int* row = labels_.ptr<int>(y);
        for (int x = 0; x < cols_; ++x) {
            if (row[x] == no_label_) continue;
            cv::Rect& r = rects[static_cast<size_t>(row[x] - 1)];
            r.x = std::min(r.x, x);
            r.y = std::min(r.y, y);
            r.width = std::max(r.width, x);
            r.height = std::max(r.height, y);
        }
    }
    for (cv::Rect& r : rects) {
        r.width = r.width + 1 - r.x;
        r.height = r.height + 1 - r.y;
    }
    return count_of_areas_;
}

int SimplyConnectedAreas::search_all_contours(const cv::Mat& image,
                                              std::vector<std::vector<cv::Point>>& contours) {
    std::vector<cv::Rect> rects;
    const int count = static_cast<int>(search_all_rects(image, rects));
    contours.clear();
    contours.resize(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        const cv::Rect& r = rects[static_cast<size_t>(k)];
        // The empty one-pixel border lets the tracer close contours along the rectangle's
        // edges.
        cv::Mat mask(r.height + 2, r.width + 2, CV_8UC1, cv::Scalar(0));
        for (int y = r.y; y < r.y + r.height; ++y) {
            const int* row = labels_.ptr<int>(y);
            unsigned char* m = mask.ptr<unsigned char>(y - r.y + 1);
            for (int x = r.x; x < r.x + r.width; ++x) m[x - r.x + 1] = row[x] == k + 1 ? 255 : 0;
        }
        std::vector<std::vector<cv::Point>> found;
        cv::findContours(mask, found, cvcompat::RETR_EXTERNAL, cvcompat::CHAIN_APPROX_NONE);
        if (found.empty()) {
            std::cout << "k = " << k << "; size = " << found.size() << std::endl;
            continue;
        }
        size_t longest = 0;
        for (size_t i = 1; i < found.size(); ++i)
            if (found[i].size() > found[longest].size()) longest = i;
        std::vector<cv::Point>& contour = contours[static_cast<size_t>(k)];
        contour.swap(found[longest]);
        const cv::Point shift(r.x - 1, r.y - 1);
        for (cv::Point& p : contour) p += shift;
    }
    clear_memory();
    return count;
}

void SimplyConnectedAreas::clear_memory() {
    image_.release();
    labels_.release();
    links_.clear();
    // A later search_areas without set_image then finds nothing to read.
    rows_ = 0;
    cols_ = 0;
}

int first_depth_search(const std::vector<std::list<int>>& graph, std::vector<int>& labels, int n) {
    if (n >= 1) {
        // Every list that the walk may reach, and every vertex in it, must lie inside the
        // graph and the labels. Vertex 0 has both, so a list may name it; its own list is
        // then walked as well, and only then.
        CV_Assert(static_cast<size_t>(n) < graph.size());
        bool zeroReachable = false;
        for (int v = 1; v <= n; ++v) {
            for (int u : graph[static_cast<size_t>(v)]) {
                CV_Assert(u >= 0 && u <= n);
                if (u == 0) zeroReachable = true;
            }
        }
        if (zeroReachable)
            for (int u : graph[0]) CV_Assert(u >= 0 && u <= n);
    }
    return number_components(graph, labels, n);
}

void align(cv::Mat& a, const cv::Mat& b, int offset) {
    CV_Assert(a.dims <= 2 && a.type() == CV_8UC1);
    CV_Assert(b.dims <= 2 && b.type() == CV_8UC1);
    CV_Assert(b.rows >= a.rows && b.cols >= a.cols);
    for (int y = 0; y < a.rows; ++y) {
        unsigned char* pa = a.ptr<unsigned char>(y);
        const unsigned char* pb = b.ptr<unsigned char>(y);
        for (int x = 0; x < a.cols; ++x) {
            // In 64 bits, so that an offset near the int limits cannot overflow; the low
            // eight bits are those of the exact value.
            int64_t d = static_cast<int64_t>(pa[x]) - pb[x] + offset;
            if (d < 0) d = -d;
            pa[x] = static_cast<unsigned char>(d & 0xFF);
        }
    }
}

}  // namespace qxalgo
