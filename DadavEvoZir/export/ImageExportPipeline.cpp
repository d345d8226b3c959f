// The export pipeline: from the channel files of a capture to the written pictures, one
// per listed channel and one for the overlay.
#include "ImageExport.h"
#include "ImageExportEncoding.h"

#include "AtomicFile.h"
#include "CaptureFolder.h"
#include "Exception.h"
#include "Image.h"
#include "ImageEnhancement.h"
#include "RuvezUtil.h"
#include "ThreadShares.h"
#include "Util.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Export {

namespace {

const std::string kWriteFailed = "ERROR! Export image could not be written: ";


imgDim pictureSize(const qxalgo::Image& image) {
    const cv::Mat m = qxalgo::readPixels(image);
    return imgDim{static_cast<double>(m.cols), static_cast<double>(m.rows)};
}

// Hosts name their system ("Darwin", "Windows_NT", a Linux host's name or nothing); every
// one of them reads "/" as a separator, so the name never decides where the files go.
std::string withSeparator(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += "/";
    return folder;
}

clock_t since(clock_t start) { return std::clock() - start; }

[[noreturn]] void writeFailed(const std::string& path) { QX_THROW(-5, kWriteFailed + path); }

// The bytes of one exported picture in the format the extension names, stating its DPI;
// empty when the encoder refuses the picture.
std::vector<uchar> encodePicture(const cv::Mat& picture, const std::string& extension, double dpi) {
    try {
        return encodeExportPicture(picture, extension, dpi);
    } catch (const cv::Exception&) {
    } catch (const qxalgo::Exception&) {
    }
    return std::vector<uchar>();
}

// Only folders that are still empty go, each under its lock: whatever another writer put
// there stays, and a folder another export is about to stage into stays too (it holds the
// folder until its first file is there; see atomicfile::FolderHold).
void removeMadeFolders(const std::vector<std::string>& made) noexcept {
    for (auto it = made.rbegin(); it != made.rend(); ++it) atomicfile::removeEmptyFolder(*it);
}

// The library makes the output folder itself and never makes a link there; one it finds
// is refused, whatever it points at.
[[noreturn]] void outputIsALink(const std::string& folder) {
    QX_THROW(-5, kWriteFailed + "the output folder is a link: " + folder);
}

// Looked at where the call's capture is: a folder of the capture through its descriptor.
bool isLink(const std::string& path) {
    const capture::Location where = capture::locate(path);
    struct stat info {};
    return ::fstatat(where.folder, where.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// The output folder of the running call's capture (where: the capture's descriptor and
// the folder's name) is made in the folder the call opened, never by its path: a capture
// renamed during the call gets it in its new place, one removed gets none, and nothing
// appears under the old path. Answers {path} when this call made it.
std::vector<std::string> makeFolderInCapture(const capture::Location& where, const std::string& path,
                                             const std::string& folder) {
    // A write into the capture: the staged files a killed call left there go, as from the
    // output folder (atomicfile::removeStaleStagedFiles).
    atomicfile::removeStaleStagedFiles(where.folder);
    std::vector<std::string> made;
    // A folder that another failed export takes away between these steps is made again.
    for (int attempt = 0; attempt <= 8; ++attempt) {
        struct stat info {};
        if (::fstatat(where.folder, where.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(info.st_mode)) return made;
            removeMadeFolders(made);
            if (S_ISLNK(info.st_mode)) outputIsALink(path);
            writeFailed(folder);
        }
        if (::mkdirat(where.folder, where.name.c_str(), 0777) == 0) {
            if (made.empty()) made.push_back(path);
            continue;
        }
        const int error = errno;
        struct stat capture {};
        if (error == ENOENT && ::fstat(where.folder, &capture) == 0 && capture.st_nlink == 0) {
            removeMadeFolders(made);
            QX_THROW(-5, kWriteFailed + path + ": the capture folder was removed");
        }
        if (error != EEXIST) break;
    }
    removeMadeFolders(made);
    writeFailed(folder);
}

// Makes the folder with every missing folder above it, and answers the ones this call
// made itself, outermost first, so that a failed export can take away what it added and
// nothing else: a folder another writer made at the same moment is not counted. A folder
// of the running call's capture is made in the capture alone (makeFolderInCapture).
std::vector<std::string> makeFolders(const std::string& folder) {
    std::filesystem::path path(folder);
    while (!path.empty() && !path.has_filename() && path != path.root_path()) path = path.parent_path();
    const capture::Location where = capture::locate(path.string());
    if (where.folder != AT_FDCWD) return makeFolderInCapture(where, path.string(), folder);
    std::vector<std::string> made;
    std::error_code error;
    // A folder that another failed export takes away between these steps is made again.
    for (int attempt = 0;; ++attempt) {
        if (isLink(path.string())) {
            removeMadeFolders(made);
            outputIsALink(path.string());
        }
        std::vector<std::string> missing;
        for (std::filesystem::path p = path; !p.empty(); p = p.parent_path()) {
            if (std::filesystem::symlink_status(p, error).type() != std::filesystem::file_type::not_found) break;
            missing.insert(missing.begin(), p.string());
            if (p == p.parent_path()) break;
        }
        for (const std::string& p : missing) {
            if (::mkdir(p.c_str(), 0777) == 0) {
                made.push_back(p);
            } else if (errno != EEXIST) {
                break;
            }
        }
        if (std::filesystem::is_directory(folder, error)) return made;
        if (attempt == 8 || std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found) {
            removeMadeFolders(made);
            writeFailed(folder);
        }
    }
}

// The channel steps of one listed channel, on the working copy p of its parameters.
void processChannel(qxalgo::Image& image, unsigned int i, ImagePara p, const ImagePara& first, qxalgo::ImageMode mode,
                    bool backgroundCorrection) {
    qxalgo::ImageEnhancement enhance;
    const int backgroundSign = RuvezUtil::isEqualIgnoreCase(p.backgroundDetection, CONST_BLACK) ? -1 : 1;
    std::vector<std::vector<bool>> saturationMask;

    if (p.saturation) {
        qxalgo::Image copy(image);
        if (p.img_invert) enhance.runImageInversion(copy, copy, 65535);
        findSaturatedPixels(copy, backgroundSign, saturationMask);
    }
    if (p.auto_contrast) {
        qxalgo::Image copy(image);
        if (p.img_invert) enhance.runImageInversion(copy, copy, 65535);
        calculateAutoContrast(copy, p, mode, static_cast<int>(i), p.channelType);
    }
    if (p.img_invert) enhance.runImageInversion(image, image, 65535);

    const bool fluoChannel = (mode == qxalgo::ImageMode_Fluo && i != 0) ||
                             (mode == qxalgo::ImageMode_Universal && p.channelType == qxalgo::ChType_Fluo);
    const bool corrected = backgroundCorrection && fluoChannel;
    cv::Mat coloured;
    const cv::Mat loaded = qxalgo::readPixels(image);
    if (!corrected && loaded.type() == CV_16UC1 && !loaded.empty()) {
        // Contrast and false colour in one look-up per pixel: the false colour of a level
        // is that of the level the contrast maps it to. A channel left grey gets its
        // contrast as always.
        const cv::Mat contrast = contrastLevels(p);
        coloured = channelFalseColour(image, mode, p.r, p.g, p.b, backgroundSign, p.img_invert, p.channelType,
                                      contrast.ptr<uint16_t>(0));
        if (coloured.empty()) runImageContrast(qxalgo::Image(image), image, p);
    } else {
        runImageContrast(qxalgo::Image(image), image, p);
        if (corrected) {
            if (p.img_invert) enhance.runImageInversion(image, image, 65535);
            runBackgroundCorrection(qxalgo::Image(image), image, mode, i);
            if (p.img_invert) enhance.runImageInversion(image, image, 65535);
        }
        coloured = channelFalseColour(image, mode, p.r, p.g, p.b, backgroundSign, p.img_invert, p.channelType);
    }

    // A false-coloured channel stays in 8-bit colour until it is turned: every later step
    // (saturation marks, flip, overlay, placing and resizing) gives from its levels what it
    // gives from the same levels times 255 at 16 bits, which is how runChannelFalseColor
    // and performSaturation store them.
    if (!coloured.empty()) {
        if (p.saturation) markSaturatedPixels(coloured, mode, p.b == 999, saturationMask);
        saveMatToImage(std::move(coloured), image);
    } else if (p.saturation) {
        performSaturation(qxalgo::Image(image), image, mode, p.b == 999, saturationMask);
    }
    saturationMask.clear();

    enhance.runImageFlip(image, image, p.img_flip_h, p.img_flip_v);
    // Every channel turns by the first channel's angle, so that the pictures stay aligned.
    const float angle = static_cast<float>(first.img_angle);
    if (std::fabs(static_cast<double>(angle)) >= qxalgo::ImageEnhancement::kUnturnedAngle) {
        // The turn interpolates: it works on the 16-bit levels.
        const cv::Mat pixels = qxalgo::readPixels(image);
        if (pixels.type() == CV_8UC3) {
            cv::Mat levels;
            imgConvertTo(pixels, levels, 16, 3);
            saveMatToImage(std::move(levels), image);
        }
        // The turn works on a square canvas of the picture's diagonal: a whole picture
        // like any other, refused above the export's pixel limit before it is made.
        const cv::Mat picture = qxalgo::readPixels(image);
        const double diagonal =
            std::floor(std::sqrt(static_cast<double>(picture.cols) * picture.cols +
                                 static_cast<double>(picture.rows) * picture.rows));
        checkExportPictureSize(imgDim{diagonal, diagonal});
    }
    enhance.runImageRotation(image, image, angle, backgroundSign);
}

// The list with every entry after its first listing left out, in the list's order.
std::vector<unsigned int> eachChannelOnce(const std::vector<unsigned int>& list) {
    std::vector<unsigned int> once;
    for (unsigned int i : list)
        if (std::find(once.begin(), once.end(), i) == once.end()) once.push_back(i);
    return once;
}

// The size every listed picture has: the first listed one's. Picture 0 serves when the
// list is empty.
const qxalgo::Image& sizingPicture(const std::vector<qxalgo::Image>& images, const std::vector<unsigned int>& list) {
    return images.at(list.empty() ? 0 : list.front());
}

}  // namespace

std::function<void(const std::string& outputFolder)> beforeOutputFolder;

std::string getExportFormat(int format) {
    const std::vector<std::string> formats = {CONST_PNG, CONST_JPG, CONST_TIF};
    if (format >= 1 && format <= 3) return formats[format - 1];
    return CONST_TIF;
}

void writeAllExportedImages(std::string folder, std::vector<qxalgo::Image> images, std::string extension,
                            std::vector<unsigned int> list, std::string separator, std::vector<std::string> names,
                            double dpi) {
    const std::string target = folder + "output" + separator;
    if (list.empty()) return;
    // Every index is checked before anything is written.
    for (unsigned int index : list) {
        images.at(index);
        names.at(index);
    }

    std::filesystem::path output(target);
    while (!output.empty() && !output.has_filename() && output != output.root_path()) output = output.parent_path();
    const std::string outputPath = output.string();
    if (beforeOutputFolder) beforeOutputFolder(outputPath);
    std::vector<std::string> made = makeFolders(target);

    // Each picture is encoded and written under a hidden random name in the folder; only
    // when all are written do they take their names, together, so that a failure leaves
    // the earlier files as they were and two exports of one capture never mix their sets.
    // The folder is the library's own: a link in its place is refused, not followed.
    atomicfile::StagedFiles staged(atomicfile::FolderLink::refuse);
    try {
        // Encoding is most of the time left at this point, and every picture is encoded on
        // its own: the pictures are encoded side by side, then staged in the list's order,
        // so that of several failures the first in that order is the one reported, as when
        // they were encoded one after the other. A picture listed again goes to the file
        // it went to already, with the same bytes: it is encoded and staged once.
        std::vector<unsigned int> pictures;
        for (unsigned int index : list)
            if (std::find(pictures.begin(), pictures.end(), index) == pictures.end()) pictures.push_back(index);
        std::vector<std::vector<uchar>> encoded(pictures.size());
        std::exception_ptr error;
        const std::size_t failedAt = qxalgo::forEachIndexInParallel(
            pictures.size(),
            [&](std::size_t k) {
                // Encoding only reads: a picture already in 8-bit colour is encoded as it is.
                cv::Mat picture = qxalgo::readPixels(images[pictures[k]]);
                if (picture.type() != CV_8UC3) imgConvertTo(cv::Mat(picture), picture, 8, 3);
                encoded[k] = encodePicture(picture, extension, dpi);
            },
            error, static_cast<double>(pictures.size()));
        for (std::size_t k = 0; k < pictures.size(); ++k) {
            if (k == failedAt) std::rethrow_exception(error);
            const std::string path = target + names[pictures[k]] + "." + extension;
            const std::vector<uchar>& bytes = encoded[k];
            if (bytes.empty()) writeFailed(path);
            // Another export that failed may have taken away the output folder while this
            // one encoded (it was empty then): it is made again, and held until the first
            // file is in it. Each retry follows a removal by another export.
            for (int attempt = 0;; ++attempt) {
                std::optional<atomicfile::FolderHold> hold;
                if (staged.empty()) hold.emplace(outputPath);
                const std::error_code failure = staged.stage(path, bytes.data(), bytes.size());
                if (!failure) break;
                hold.reset();
                if (isLink(outputPath)) outputIsALink(outputPath);
                if (failure != std::errc::no_such_file_or_directory || attempt == 8) writeFailed(path);
                for (std::string& folderMade : makeFolders(target)) made.push_back(std::move(folderMade));
            }
            std::vector<uchar>().swap(encoded[k]);  // written: its memory goes back at once
        }
        std::string failed;
        if (const std::error_code failure = staged.commit(&failed)) {
            // Another process holding the folder past the wait limit is said as such.
            if (failure == atomicfile::folderLocked()) QX_THROW(-5, kWriteFailed + failed + ": " + failure.message());
            writeFailed(failed);
        }
    } catch (...) {
        staged.discard();
        removeMadeFolders(made);
        throw;
    }
}

namespace {

// The "overlay" picture joins the list: the listed channels blended in the modes that
// have several channels of one kind, a copy of channel 0 otherwise. Its index in the
// pictures, or -1 when the selection asks for no overlay.
int addOverlayPicture(std::vector<qxalgo::Image>& images, std::vector<std::string>& names,
                      const ExportAttributes& attributes, qxalgo::ImageMode mode, std::vector<ImagePara>& paras,
                      std::vector<unsigned int>& overlayList) {
    if (attributes.channelSelection != 1 && attributes.channelSelection != 3) return -1;
    if (mode == qxalgo::ImageMode_Chemi || mode == qxalgo::ImageMode_Fluo || mode == qxalgo::ImageMode_Universal) {
        // Kept in 8-bit colour, as the false-coloured channels are (see processChannel).
        runOverlay(images, mode, paras, overlayList, names, true);
    } else {
        images.push_back(qxalgo::Image(images.at(0)));
        names.push_back(overlayImgName);
    }
    return static_cast<int>(images.size()) - 1;
}

// The white margins the frame names, annotations and marker weights need, at the
// unscaled picture size.
// `labels` is left with every label the margins were fitted to (nothing is fitted without a
// listed picture or labels).
Offset exportMargins(const std::vector<qxalgo::Image>& images, const std::vector<unsigned int>& overlayList,
                     const ExportAttributes& attributes, std::vector<ROI>& frames,
                     std::vector<std::vector<BandLane2D>>& frameLanes, std::vector<AnnotationGroup>& groups,
                     std::vector<MarkerMap>& markers, const std::vector<Region2D>& regions,
                     const std::vector<std::string>& hiddenLabels, imgDim imageSize, ExportLabels& labels) {
    Offset offset;
    const clock_t stage = std::clock();
    const imgDim sizing = pictureSize(sizingPicture(images, overlayList));
    if (attributes.export_layers) {
        // The frame numbers are measured at the font of the export without margins.
        const ExportPlan bare = planExportAt(attributes, imageSize, sizing, offset, {});
        printExportPlan(bare);
        calculateOffsetForFrameName(frames, offset, imageSize, bare.ratio, bare.fontScale, bare.fontThickness);
    }
    if (attributes.exportAnnotation) {
        calculateOffset(groups, frameLanes, frames, offset, imageSize, 0.43, 1);
    }
    if (attributes.exportMarkers) {
        findAverageYvalueOfMarker(markers, 0.43, 1);
        calculateMarkerOffset(offset, markers, 0.43, 1, attributes, imageSize);
    }
    // Then every label is placed where it is drawn, at the font it is drawn in, and the
    // margins widened where one would be cut. Without a listed picture nothing is margined.
    if (!overlayList.empty() && (attributes.export_layers || attributes.exportAnnotation || attributes.exportMarkers)) {
        labels.frames = frames;
        labels.frameLanes = frameLanes;
        labels.groups = groups;
        labels.regions = regions;
        labels.markers = markers;
        labels.hiddenLabels = hiddenLabels;
        labels.names = attributes.exportAnnotation;
        labels.regionNames = attributes.export_layers;
        labels.weights = attributes.exportMarkers;
        fitLabelsInMargins(offset, attributes, imageSize, sizing, labels);
    } else {
        // Not margined: the frames' and markers' own margins are kept within half the
        // picture all the same, so that a label's length never makes the size invalid.
        offset = marginsWithinHalf(offset, imageSize);
    }
    RuvezUtil::print("Time taken for calculateOffset", static_cast<long>(since(stage)));
    return offset;
}

// The margins and the DPI resize of every listed picture in one step, at the export's
// resolution: a margin can be many times the picture, and made at the picture's own
// resolution it would take more memory than the export itself. Each listed picture is
// placed once, however often it is listed, on a canvas of the plan's size.
void placeOnExportCanvases(std::vector<qxalgo::Image>& images, const std::vector<unsigned int>& overlayList,
                           const ExportPlan& plan, long sizingTicks) {
    std::vector<unsigned int> placed;
    for (unsigned int i : overlayList) {
        const clock_t stage = std::clock();
        if (std::find(placed.begin(), placed.end(), i) == placed.end()) {
            placeOnExportCanvas(images.at(i), plan.offset, plan.canvas);
            placed.push_back(i);
        }
        RuvezUtil::print("Time taken for scaleImageBasedOnOffset", static_cast<long>(since(stage)));
    }
    RuvezUtil::print("Time taken for scaleImageForDPI", sizingTicks);
}

// scaleImageForDPI, with each picture made at once as the 8-bit colour picture it is
// written as, instead of a 16-bit picture of the export size converted when it is written
// (the same pixels). Resizing a picture a second time to the size it has changes nothing,
// so a picture listed twice is resized once.
void resizeOntoExportCanvases(std::vector<qxalgo::Image>& images, const std::vector<unsigned int>& overlayList,
                              const ExportPlan& plan) {
    std::vector<unsigned int> resized;
    for (unsigned int i : overlayList) {
        if (std::find(resized.begin(), resized.end(), i) != resized.end()) continue;
        resized.push_back(i);
        if (resizeOntoExportCanvas(images.at(i), plan.canvas, true)) continue;
        cv::Mat picture;
        cv::resize(qxalgo::readPixels(images[i]), picture, plan.canvas, 0.0, 0.0, cv::INTER_LINEAR);
        saveMatToImage(std::move(picture), images[i]);
    }
}

// The region colours of each listed channel that has regions, from its own pixels as
// processed, before margins, resizing or any drawing touch it.
std::map<unsigned int, RegionColours> channelRegionColours(const std::vector<qxalgo::Image>& images,
                                                           const std::vector<unsigned int>& list,
                                                           const std::vector<Region2D>& regions) {
    std::map<unsigned int, RegionColours> colours;
    for (unsigned int i : list) {
        const bool drawn = std::any_of(regions.begin(), regions.end(),
                                       [&](const Region2D& region) { return region.channel == static_cast<int>(i); });
        if (drawn && colours.count(i) == 0) colours[i] = regionColoursOf(qxalgo::readPixels(images.at(i)));
    }
    return colours;
}

// Frames, lanes, bands, TPN lanes and regions on every listed channel picture; the
// overlay picture gets no analysis layers.
void drawAnalysisLayers(std::vector<qxalgo::Image>& images, std::vector<unsigned int>& overlayList, int overlayIndex,
                        std::vector<std::vector<BandLane2D>>& frameLanes, std::vector<ROI>& frames,
                        std::vector<Region2D>& regions, const std::map<unsigned int, RegionColours>& regionColours,
                        const TPNExportInfo& tpn, const ExportPlan& plan) {
    const scaleRatio& ratio = plan.ratio;
    const double fontScale = plan.fontScale;
    const int fontThickness = plan.fontThickness;
    const int lineThickness = plan.lineThickness;
    const clock_t stage = std::clock();
    // The list helpers take the pictures without reading them; an empty list spares a
    // copy of every picture per call.
    const std::vector<qxalgo::Image> noPictures;
    removeOverlayInOverlayList(noPictures, overlayList, overlayIndex);
    scaleRegions(regions, ratio, plan.offset);
    drawOnEachPicture(images, overlayList, [&](qxalgo::Image& picture, unsigned int i) {
        if (!frameLanes.empty()) {
            drawLaneBands(picture, frameLanes, frames, i, ratio, tpn, fontScale, fontThickness, lineThickness);
        }
        const auto colours = regionColours.find(i);
        if (colours != regionColours.end()) {
            drawRegionList(picture, regions, static_cast<int>(i), fontScale, fontThickness, lineThickness,
                           colours->second);
        } else if (!regions.empty()) {
            drawRegionList(picture, regions, static_cast<int>(i), fontScale, fontThickness, lineThickness);
        }
    });
    addOverlayInOverlayList(noPictures, overlayList, overlayIndex);
    RuvezUtil::print("Time taken for export_attributes.export_layers true", static_cast<long>(since(stage)));
}

// The user's texts, boxes, arrows and lines on every listed picture, the overlay's as
// channel -1.
void drawAnnotations(std::vector<qxalgo::Image>& images, const std::vector<unsigned int>& overlayList,
                     int overlayIndex, std::vector<AnnotationGroup>& groups,
                     std::vector<std::vector<BandLane2D>>& frameLanes, std::vector<ROI>& frames,
                     const ExportPlan& plan, const std::vector<std::string>& hiddenLabels) {
    const clock_t stage = std::clock();
    updateAnnotationGroupRoi(groups, plan.offset, plan.ratio);
    drawOnEachPicture(images, overlayList, [&](qxalgo::Image& picture, unsigned int i) {
        const int channel = static_cast<int>(i) == overlayIndex ? -1 : static_cast<int>(i);
        drawAllAnnotation(picture, groups, frameLanes, frames, channel, plan, hiddenLabels);
    });
    RuvezUtil::print("Time taken for export_attributes.exportAnnotation true", static_cast<long>(since(stage)));
}

}  // namespace

std::string runImageExport(std::string inputFolder, std::string outputFolder,
                           std::vector<std::vector<BandLane2D>>& frameLanes, std::vector<ROI> frames,
                           std::vector<ImagePara> paras, ExportAttributes attributes, qxalgo::ImageMode mode,
                           std::vector<Region2D> regions, bool backgroundCorrection,
                           std::vector<unsigned int> overlayList, std::vector<AnnotationGroup> groups,
                           TPNExportInfo tpn, std::vector<MarkerMap> markers,
                           std::vector<std::string> hiddenLabels, std::string osName) {
    RuvezUtil::print("Export for host system " + osName);
    const std::string separator = "/";
    inputFolder = withSeparator(inputFolder);
    outputFolder = withSeparator(outputFolder);

    const clock_t exportStart = std::clock();
    const std::string extension = getExportFormat(static_cast<int>(attributes.format));
    // Every label text of this export is measured once, whatever the layout's rounds, and
    // drawn as the layout fitted it.
    ExportTextCache text;
    const ExportTextCache::Scope textScope(&text);

    std::vector<qxalgo::Image> images;
    std::vector<std::string> names;
    std::vector<std::string> listed;
    util::getSortedFileNamesWithPrefix(inputFolder, "ch", ".tif", listed);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        images.emplace_back(inputFolder, "ch" + std::to_string(i) + ".tif");
        names.push_back("ch" + std::to_string(i));
    }
    if (paras.size() != images.size()) {
        QX_THROW_AT_LINE(-4, "ERROR! Image File Number is Not Equal to Image Parameter Number", 1470);
    }
    // A size the layout cannot divide by is refused before any picture is processed.
    checkRequestedExportSize(attributes);
    capLabelTexts(frames, frameLanes, regions, groups);

    // A channel listed again is the same picture, exported as if listed once: a second
    // pass of the channel steps would work on the first pass's result, and the overlay
    // would blend the channel with itself. The first listing keeps its place.
    overlayList = eachChannelOnce(overlayList);

    // Channel 0's size stands until a listed channel gives its own.
    imgDim imageSize = pictureSize(images.at(0));
    for (unsigned int i : overlayList) {
        qxalgo::Image& image = images.at(i);
        processChannel(image, i, paras.at(i), paras.at(0), mode, backgroundCorrection);
        imageSize = pictureSize(image);
    }

    std::map<unsigned int, RegionColours> regionColours;
    if (attributes.export_layers) regionColours = channelRegionColours(images, overlayList, regions);

    const int overlayIndex = addOverlayPicture(images, names, attributes, mode, paras, overlayList);
    addOverlayInOverlayList(std::vector<qxalgo::Image>(), overlayList, overlayIndex);

    ExportLabels labels;
    const Offset offset = exportMargins(images, overlayList, attributes, frames, frameLanes, groups, markers, regions,
                                        hiddenLabels, imageSize, labels);
    // The margins are placed on the pictures only where something is drawn in them, and
    // only when a picture is listed; the scale ratio counts them in any case.
    const bool layered = attributes.export_layers || attributes.exportAnnotation || attributes.exportMarkers;
    const clock_t planStart = std::clock();
    if (layered) checkMarginedSize(offset, imageSize);
    imgDim canvasPicture = pictureSize(sizingPicture(images, overlayList));
    if (layered && !overlayList.empty()) {
        canvasPicture.width += static_cast<double>(offset.x1) + offset.x2;
        canvasPicture.height += static_cast<double>(offset.y1) + offset.y2;
    }
    const ExportPlan plan = planExportOf(attributes, imageSize, canvasPicture, offset, groups);
    checkExportPictureSize(plan.exportSize);
    if (layered && !overlayList.empty()) fitLabelsInPicture(plan, labels);
    if (layered) {
        placeOnExportCanvases(images, overlayList, plan, static_cast<long>(since(planStart)));
    } else {
        const clock_t stage = std::clock();
        resizeOntoExportCanvases(images, overlayList, plan);
        RuvezUtil::print("Time taken for scaleImageForDPI", static_cast<long>(since(stage)));
    }
    printExportPlan(plan);
    RuvezUtil::print("shape annotation thickness", plan.lineThickness);
    scaleAnalysisObject(frames, frameLanes, tpn, plan.ratio, plan.offset);

    if (attributes.export_layers) {
        drawAnalysisLayers(images, overlayList, overlayIndex, frameLanes, frames, regions, regionColours, tpn, plan);
    }
    if (attributes.exportMarkers) {
        scaleMarkerObject(markers, plan.ratio, plan.offset, plan.fontScale, plan.fontThickness);
        drawOnEachPicture(images, overlayList, [&](qxalgo::Image& picture, unsigned int) {
            drawMarkerWeights(picture, markers, plan.ratio, plan.fontScale, plan.fontThickness);
        });
    }
    if (attributes.exportAnnotation) {
        drawAnnotations(images, overlayList, overlayIndex, groups, frameLanes, frames, plan, hiddenLabels);
    }

    writeAllExportedImages(outputFolder, std::move(images), extension, overlayList, separator, names,
                           attributes.dpi);
    RuvezUtil::print("Time taken for image export", static_cast<long>(since(exportStart)));
    return std::string();
}

}  // namespace Export
