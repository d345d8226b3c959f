// The demo job: loads the channel images of a capture folder, rotates the last channel
// in memory, saves it beside the capture and writes the analysis result records of the
// capture as result JSON to a file.
//
//   zuvedo-demo <capture-dir> <result.json> [angle-in-degrees]

#include "Image.h"
#include "ImageEnhancement.h"
#include "RuvezBandLaneDetection.h"
#include "Util.h"

#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: zuvedo-demo <capture-dir> <result.json> [angle-in-degrees]\n";
        return 2;
    }
    const std::string dir = argv[1];
    const std::string resultPath = argv[2];
    const float angle = argc == 4 ? std::strtof(argv[3], nullptr) : 5.0f;
    try {
        std::vector<std::string> names;
        util::getSortedFileNamesWithPrefix(dir, "ch", ".tif", names);
        if (names.empty()) {
            std::cerr << "zuvedo-demo: no channel images (ch*.tif) in " << dir << "\n";
            return 1;
        }

        std::vector<qxalgo::Image> channels;
        for (const std::string& name : names) {
            channels.emplace_back(dir, name);
            std::cout << name << ": " << channels.back().getImageCols() << " x " << channels.back().getImageRows()
                      << std::endl;
        }

        qxalgo::Image turned = channels.back();
        qxalgo::ImageEnhancement().runImageRotation(turned, turned, angle, -1);
        const std::string saved = turned.getSaveFile(dir + "/rotated_" + names.back());
        std::cout << names.back() << " rotated by " << angle << " degrees: " << turned.getImageCols() << " x "
                  << turned.getImageRows() << ", saved as " << saved << std::endl;

        // One analysis frame over the whole first channel, with a sensitivity per channel.
        ruvez_qxalgo::RuvezBandLaneDetection::FrameBandLane2D frame;
        const int cols = channels.front().getImageCols();
        const int rows = channels.front().getImageRows();
        frame.roi.x1 = 0;
        frame.roi.y1 = 0;
        frame.roi.x2 = cols - 1;
        frame.roi.y2 = rows - 1;
        frame.roi.x3 = (cols - 1) / 2;
        frame.roi.y3 = 0;
        frame.roi.x4 = (cols - 1) / 2;
        frame.roi.y4 = rows - 1;
        frame.roi.uid = "frame-1";
        for (std::size_t i = 0; i < channels.size(); ++i)
            frame.roi.sensitivity.push_back({static_cast<int>(i), 50});
        std::ofstream result(resultPath);
        result << ruvez_qxalgo::writeResultText(
            "frameLanesBands", std::vector<ruvez_qxalgo::RuvezBandLaneDetection::FrameBandLane2D>{frame});
        result.close();
        if (!result) {
            std::cerr << "zuvedo-demo: cannot write " << resultPath << "\n";
            return 1;
        }
        std::cout << "result written to " << resultPath << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "zuvedo-demo: " << e.what() << "\n";
        return 1;
    }
}
