#include "RuvezImageAdjust.h"

#include "Image.h"
#include "ImageEnhancement.h"
#include "OpenCvCompat.h"
#include "RuvezUtil.h"
#include "Util.h"

#include <boost/filesystem.hpp>

#include <cfloat>
#include <cmath>
#include <limits>

namespace RuvezImageAdjust {

namespace fs = boost::filesystem;

namespace {

// The angle as the rotation takes it; a value beyond float is infinite there (and
// rejected by the rotation) rather than an undefined conversion.
float narrowAngle(double angle) {
    if (std::isnan(angle)) return std::numeric_limits<float>::quiet_NaN();
    if (angle > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (angle < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(angle);
}

struct PendingFile {
    fs::path target;  // the file to replace (a link's target, so that links stay links)
    fs::path temp;    // the adjusted image, written beside it
};

void removeTemps(const std::vector<PendingFile>& pending, std::size_t from) {
    for (std::size_t k = from; k < pending.size(); ++k) {
        boost::system::error_code ignored;
        fs::remove(pending[k].temp, ignored);
    }
}

}  // namespace

void adjustImages(std::string dir, std::vector<qxalgo::BandLaneDetection::ImagePara> paras) {
    std::vector<std::string> names;
    util::getSortedFileNamesWithPrefix(dir, "ch", ".tif", names);

    // Load and adjust everything first: a missing record or an unreadable file must be
    // found before the first file on disk changes.
    std::vector<cv::Mat> adjusted;
    adjusted.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        qxalgo::Image image(dir, names[i]);
        const qxalgo::BandLaneDetection::ImagePara& para = paras.at(i);
        qxalgo::ImageEnhancement enhancement;
        enhancement.runImageFlip(image, image, para.img_flip_h, para.img_flip_v);
        enhancement.runImageRotation(image, image, narrowAngle(para.img_angle), -1);
        adjusted.push_back(cv::imdecode(image.getBuffer(), cvcompat::LOAD_UNCHANGED));
    }

    // Write every adjusted image to a temporary file beside its original. The name starts
    // with a dot, so a file left behind by a crash is never listed as a channel, and ends
    // in the original's name, so that the encoder writes TIFF.
    std::vector<PendingFile> pending;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string path = dir + "/" + names[i];
        RuvezUtil::print("Image path: " + path);
        boost::system::error_code ec;
        fs::path target = fs::canonical(fs::path(path), ec);
        if (ec) target = fs::path(path);
        const fs::path temp = target.parent_path() / fs::unique_path(".%%%%-%%%%-%%%%-" + names[i]);
        pending.push_back({target, temp});

        bool written = false;
        try {
            written = cv::imwrite(temp.string(), adjusted[i]);
        } catch (const cv::Exception&) {
            written = false;
        }
        if (written) {
            // Keep the original's permissions on the file that replaces it.
            const fs::file_status status = fs::status(target, ec);
            if (!ec) fs::permissions(temp, status.permissions(), ec);
        }
        if (!written) {
            removeTemps(pending, 0);
            QX_THROW(-5, "ERROR! Adjusted Image File Not Written: " + path);
        }
    }

    // Replace the originals; a rename within one folder never leaves a file half written.
    for (std::size_t i = 0; i < pending.size(); ++i) {
        boost::system::error_code ec;
        fs::rename(pending[i].temp, pending[i].target, ec);
        if (ec) {
            removeTemps(pending, i);
            QX_THROW(-5, "ERROR! Adjusted Image File Not Written: " + pending[i].target.string());
        }
    }
}

void resetImageAdjustPara(std::vector<qxalgo::BandLaneDetection::ImagePara>& paras) {
    for (auto& para : paras) {
        para.img_angle = 0.0;
        para.img_flip_h = false;
        para.img_flip_v = false;
    }
}

}  // namespace RuvezImageAdjust
