// The frame detection run on generated captures.
#include "ImageProcessing.h"

#include "SyntheticCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

using Para = qxalgo::BandLaneDetection::ImagePara;
using ROI = qxalgo::BandLaneDetection::ROI;

namespace {

// One membrane of 4 lanes on dark surroundings, with a light-on-dark second channel.
testsupport::Capture membraneCapture() {
    // The plan asks for a 400 by 300 picture holding one 260 by 200 frame at (50, 40), with 4
    // lanes of 2 bands each. generateCapture returns the pictures together with the frame corners
    // they really hold, which the tests compare against.
    testsupport::CapturePlan plan;
    plan.width = 400;
    plan.height = 300;
    testsupport::FramePlan frame;
    frame.x = 50;
    frame.y = 40;
    frame.width = 260;
    frame.height = 200;
    frame.numLanes = 4;
    frame.bandsPerLane = 2;
    plan.frames = {frame};
    plan.channels = {testsupport::Polarity::DarkOnLight, testsupport::Polarity::LightOnDark};
    plan.background = 12000.0;
    plan.surroundings = 1500.0;
    plan.bandPeak = 15000.0;
    return testsupport::generateCapture(plan);
}

// Runs frame detection in Chemi mode while stdout is captured. The text is read while the capture
// object is still alive, so it holds every line the run printed, and it is copied out only when a
// log string is given.
std::vector<ROI> framesOf(const std::string& dir, const std::vector<Para>& paras, std::string* log = nullptr) {
    std::vector<ROI> frames;
    testsupport::StdoutCapture capture;
    ImageProcessing::runAnalysisFrameDetection(dir, frames, paras, qxalgo::ImageMode_Chemi);
    if (log) *log = capture.text();
    return frames;
}

}  // namespace

TEST(FrameRun, FindsTheMembraneOnTheFirstChannelOnly) {
    const testsupport::Capture cap = membraneCapture();
    testsupport::TempDir dir;
    testsupport::writeCapture(cap, dir.path());
    // The other channels are never read: an unreadable second channel changes nothing.
    std::ofstream(dir.file("ch1.tif"), std::ios::trunc) << "not a picture";
    // Channel 2 is a readable picture of another size, and the parameters of channels 1 and 2 ask
    // for a flip and a 45 degree turn. The frame found must still match channel 0 alone, read with
    // its default parameters.
    testsupport::writeTiff(dir.file("ch2.tif"), cv::Mat(5, 5, CV_16U, cv::Scalar(1)));
    std::vector<Para> paras(3);
    paras[1].img_flip_h = true;
    paras[2].img_angle = 45.0;
    std::string log;
    const std::vector<ROI> frames = framesOf(dir.path(), paras, &log);
    // Each detected edge may lie up to 3 pixels off the generated frame.
    ASSERT_EQ(frames.size(), 1u);
    const testsupport::TrueFrame& truth = cap.frames[0];
    EXPECT_LE(std::abs(frames[0].x1 - truth.x1), 3);
    EXPECT_LE(std::abs(frames[0].y1 - truth.y1), 3);
    EXPECT_LE(std::abs(frames[0].x2 - truth.x2), 3);
    EXPECT_LE(std::abs(frames[0].y2 - truth.y2), 3);

    const std::vector<std::string> lines = {
        "ImageProcessing::runAnalysisFrameDetection is started.\n", "Input: \n", "image_dir: " + dir.path() + "\n",
        "====ImageParam====\n", "image_mode: ImageMode_Chemi\n", "Loaded Image Path is " + dir.path() + "/ch0.tif\n",
        "Output: \n", "====ROI====\n", "ImageProcessing::runAnalysisFrameDetection is finished.\n", "Time taken: "};
    // Each expected line is searched from the end of the previous match, so a line that is missing
    // or printed out of order stops the test.
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, in order: " << line;
        at = found + line.size();
    }
    // The log never names ch1.tif, and it ends with the timing line, whose last characters are an
    // s and a newline.
    EXPECT_EQ(log.find("ch1.tif"), std::string::npos);
    EXPECT_EQ(log.back(), '\n');
    EXPECT_EQ(log.substr(log.size() - 2), "s\n");
}

// Detection with a flip asked for in the parameters must give exactly the frames found on a
// picture flipped beforehand with cv::flip. Its codes 1, 0 and -1 mirror left to right, top to
// bottom, and both.
TEST(FrameRun, FramesOfAFlippedImageReferToTheMirroredPicture) {
    const testsupport::Capture cap = membraneCapture();
    struct Case {
        bool h, v;
        int flipCode;
    };
    const Case cases[] = {{true, false, 1}, {false, true, 0}, {true, true, -1}};
    for (const Case& c : cases) {
        testsupport::TempDir asked, mirrored;
        testsupport::writeTiff(asked.file("ch0.tif"), cap.channels[0]);
        cv::Mat flipped;
        cv::flip(cap.channels[0], flipped, c.flipCode);
        testsupport::writeTiff(mirrored.file("ch0.tif"), flipped);
        std::vector<Para> flip(1);
        flip[0].img_flip_h = c.h;
        flip[0].img_flip_v = c.v;
        const std::vector<ROI> a = framesOf(asked.path(), flip);
        const std::vector<ROI> b = framesOf(mirrored.path(), std::vector<Para>(1));
        ASSERT_EQ(a.size(), b.size());
        ASSERT_FALSE(a.empty());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].x1, b[i].x1);
            EXPECT_EQ(a[i].y1, b[i].y1);
            EXPECT_EQ(a[i].x2, b[i].x2);
            EXPECT_EQ(a[i].y2, b[i].y2);
        }
        // Mirrored left to right, the membrane lies at the other side.
        if (c.h) {
            // With a width of 400, a frame ending at column x2 starts at column 399 - x2 once
            // mirrored, and the detected left edge must lie within 3 pixels of that.
            EXPECT_LT(std::abs(a[0].x1 - (cap.plan.width - 1 - cap.frames[0].x2)), 4);
        }
    }
}

// A folder without ch0.tif throws a qxalgo::Exception with code -3. An empty parameter list throws
// std::out_of_range and leaves the frame list empty.
TEST(FrameRun, Failures) {
    testsupport::TempDir empty;
    std::vector<ROI> frames;
    try {
        ImageProcessing::runAnalysisFrameDetection(empty.path(), frames, std::vector<Para>(1), qxalgo::ImageMode_Chemi);
        ADD_FAILURE() << "no ch0.tif";
    } catch (const qxalgo::Exception& e) {
        EXPECT_EQ(e.code, -3);
    }
    testsupport::TempDir dir;
    testsupport::writeTiff(dir.file("ch0.tif"), membraneCapture().channels[0]);
    EXPECT_THROW(ImageProcessing::runAnalysisFrameDetection(dir.path(), frames, {}, qxalgo::ImageMode_Chemi),
                 std::out_of_range);
    EXPECT_TRUE(frames.empty());
}
