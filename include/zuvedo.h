/*
 * libZuvedo: analysis of electrophoresis gels and blots.
 *
 * The functions below are all a host needs. Each runs one request on the caller's
 * thread. They share one request parser, so calls must not overlap: a host that calls
 * from several threads serialises the calls itself.
 *
 * Arguments
 *   url      the folder of one capture: its channel images "ch0.tif", "ch1.tif", ...
 *            (one-channel TIFF, channel order = name order).
 *
 * Image files
 *   Channel images and vitToTiff sources are read only as TIFF, PNG, JPEG or BMP, known
 *   by their first bytes (the name decides nothing). Any other file (BigTIFF, DICOM,
 *   Radiance, JPEG 2000, ...) and any picture whose header declares more than 2^28
 *   pixels, or a width or height above 2^20, is refused before it is decoded: the
 *   analysis exports answer "error", vitToTiff -1, each with a message naming the file
 *   and the reason.
 *   mode     the application mode in free text, matched by keyword ("Chemi", "Fluo",
 *            "Vis", "UV", "DNA", "Protein", "Universal").
 *   ...Json  request texts in JSON (see each function).
 *   unused   never read; may be NULL.
 * Every other text argument is a NUL-terminated text and must not be NULL; a NULL there
 * is answered as an error, as is any other failure.
 *
 * Results and who frees what
 *   JSON result  a NUL-terminated text from malloc(). The caller owns it and releases it
 *                with free() from the same C runtime as the library.
 *   NULL         a request text that did not parse (nesting beyond the parser's limit
 *                included), or (getAutoAnalysisFrameDetection and
 *                getCustomAnalysisFrame) a mode text that names no known mode. Nothing
 *                to free.
 *   "error"      a constant text owned by the library: compare it with strcmp(), never
 *                free or modify it. A JSON result never equals "error".
 *   int status   convertAndExportImage: 0 done, -1 failed; vitToTiff: 1 done, -1 failed.
 * Progress and failure messages are printed on standard output.
 *
 * The analysis exports rewrite the channel images of the folder in place with the
 * rotation and flips of their image parameters, once every request text has been read
 * and checked; a request that fails before that leaves the folder as it was. A file is
 * rewritten only when that changes it: with angle 0 (or a whole number of turns) and no
 * flip, a file that already is a one-channel 16-bit TIFF is left as it is, its bytes and
 * time stamp untouched. A turned or flipped file, and an 8-bit or colour file (which
 * becomes 16-bit grey), is rewritten as a 16-bit grey TIFF.
 *
 * What a capture folder may hold, and what others may do to it
 *   url must name the folder itself: a symbolic link under the folder's own name is
 *   refused ("error" or -1, "capture folder ... is a link: ..."); links in the folders
 *   above it are followed. Each call opens the folder once and works in that folder to
 *   the end, whatever is renamed or swapped under its name meanwhile.
 *   A channel image may be a symbolic link to a file elsewhere: it is read through the
 *   link, and a rewrite replaces the link in the folder by a file of its own holding the
 *   rewritten image; the file the link points to is never written. A call that fails
 *   puts the link back.
 *   Before a rewrite each original is kept under a hidden second name in the folder,
 *   ".<name>.<24 hex digits>.original", and a call that fails puts it back by a rename,
 *   which needs no disk space. An analysis that was killed leaves those names behind;
 *   the next analysis of the folder puts the originals back first and prints one line
 *   for each ("Capture folder <url>: ch0.tif put back as it was before an analysis that
 *   did not end").
 *   The folder may be shared with other users and processes. An analysis holds an
 *   exclusive lock (flock) on the folder for its whole run, so two analyses of one
 *   capture run one after the other and leave what they leave in turn; the picture export
 *   holds a shared one, so it never reads a channel half rewritten. A call waits at most
 *   10 seconds for a lock that someone else holds (shared or exclusive), then fails
 *   ("error" or -1) with "capture folder is locked by another process", or, for the
 *   folder of a vitToTiff destination, "... the folder is locked by another process",
 *   changing nothing. A pipe, device or folder under a channel's name is not read and
 *   never makes a call wait.
 *
 * C++ hosts also find the data symbols `reader` (Json::Reader), `obj` (Json::Value),
 * `ruvez_task_executer` and `tooSmallValue` (double, 1e-10) exported; C hosts do not
 * need them.
 */
#ifndef ZUVEDO_H
#define ZUVEDO_H

#if defined(_WIN32)
#if defined(ZUVEDO_BUILDING)
#define ZUVEDO_API __declspec(dllexport)
#else
#define ZUVEDO_API __declspec(dllimport)
#endif
#else
#define ZUVEDO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Finds the analysis frames of the first channel image, the lanes and bands in each
 * and quantifies them. imageParasJson: {"ImageParas": [one object per channel image]}.
 * Result: {"frameLanesBands": [{"roi": ..., "lanes": [...]}, ...]}, NULL or "error". */
ZUVEDO_API char* getAutoAnalysisFrameDetection(const char* url, const char* mode, const char* unused,
                                               const char* imageParasJson);

/* Detects and quantifies lanes and bands inside one frame drawn by the user.
 * analysisFrameJson: {"analysisFrame": {"x1", "y1", "x2", "y2", "x3", "y3", "x4", "y4",
 * "uid", "sensitivity": [{"channel", "value"}]}}. Result as above, with that frame. */
ZUVEDO_API char* getCustomAnalysisFrame(const char* url, const char* analysisFrameJson, const char* mode,
                                        const char* unused, const char* imageParasJson);

/* Detects the bands again inside the given lanes (those with "update_flag" true) and
 * quantifies them. analysisFrameJson: {"analysisFrame": frame with "roiList": [{"lane":
 * {...}, "bands": [...]}]}. Result as above. */
ZUVEDO_API char* getUpdateBandDetection(const char* url, const char* analysisFrameJson, const char* mode,
                                        const char* unused, const char* imageParasJson);

/* Quantifies again the given lanes and bands of one frame; detects nothing.
 * Arguments as getUpdateBandDetection. Result as above. */
ZUVEDO_API char* getBandLaneAnalysis(const char* url, const char* analysisFrameJson, const char* mode,
                                     const char* unused, const char* imageParasJson);

/* Measures rectangles and circles drawn on the channel images. regionListJson:
 * {"region_list": [...]}; bgRegionJson: {"bgRegion": {"circle_b", ...}} or NULL for the
 * whole image as background. Result: {"ruvez_region_list": [...]}, NULL or "error". */
ZUVEDO_API char* getRegionAnalysis(const char* url, const char* regionListJson, const char* mode,
                                   const char* unused, const char* imageParasJson, const char* bgRegionJson);

/* Total-protein normalisation of analysed lanes. analysisFrameJson: [{"analysisFrame":
 * frame with "roiList"}, ...]; tpnJson: {"frameList": [{"analysisFrameRoi", "uid",
 * "channel", "normalizeLanes": [{"uid", "laneRoi", "laneVolTop", "laneVolBottom"}]}]}.
 * Result: {"frameLanesBands": [...]} of every analysis frame, or "error" (never NULL). */
ZUVEDO_API char* getTPNAnalysisData(const char* url, const char* analysisFrameJson, const char* mode,
                                    const char* tpnJson, const char* imageParasJson);

/* Quantifies analysed bands again against a rolling-ball background. analysisFrameJson
 * as getBandLaneAnalysis, plus "rollingBall": [{"channel", "radius"}] in the frame.
 * Result as getBandLaneAnalysis. */
ZUVEDO_API char* getRollingBallOnAnalysedData(const char* url, const char* analysisFrameJson, const char* mode,
                                              const char* unused, const char* imageParasJson);

/* Writes the composed export pictures of a capture. annotationAttributeJson and
 * hiddenLabelListJson are read only when the export attributes ask for annotations
 * (otherwise they may be NULL); backgroundCorrection 1 allows the background correction;
 * osName names the host system and never changes where the files go. The pictures are
 * written into the "output" folder inside url (created when missing), one per channel of
 * the overlay list, "ch0.png", "ch1.png", ..., and "overlay.png" (".jpg" or ".tif" as the
 * attributes' "format" asks). Each file states the attributes' "dpi" (PNG pHYs, JPEG JFIF
 * density, TIFF resolution in inches), so it opens at the centimetres asked for. They
 * take their names only once all are written, all together (two calls exporting one
 * capture leave one call's whole set): after a failure the folder holds what it held
 * before, and an "output" folder the call made is removed again. A link under a picture's
 * name is replaced, never written through; an "output" that is a link is refused. The
 * channel files are only read.
 * An export picture (the size in centimetres at the DPI, fitted to the picture with its
 * margins) may have at most 2^28 pixels: a larger one is refused with -1 and "ERROR!
 * Export image size is not valid (code: -7)" before any picture is made or written.
 * Returns 0 or -1. */
ZUVEDO_API int convertAndExportImage(const char* url, const char* analysisFrameJson, const char* regionListJson,
                                     const char* mode, const char* unused, const char* exportAttributeJson,
                                     const char* imageParasJson, const char* overlayListJson,
                                     const char* annotationAttributeJson, int backgroundCorrection,
                                     const char* tpnFrameListJson, const char* mwMarkerFrameJson,
                                     const char* hiddenLabelListJson, const char* osName);

/* Reads the image srcPath as one channel at its own depth and writes it to dstPath,
 * whose extension chooses the format: ".tif"/".tiff", ".png", ".jpg"/".jpeg" or ".bmp"
 * (any case); any other extension is refused before the source is read. Returns 1 when
 * written, -1 when the destination is refused, the source cannot be read or is refused
 * (see Image files), or the destination cannot be written (no destination file is left
 * behind then). A link at dstPath is replaced by the file, never written through; a file
 * at dstPath keeps its permissions. */
ZUVEDO_API int vitToTiff(const char* srcPath, const char* dstPath);

#ifdef __cplusplus
}
#endif

#endif /* ZUVEDO_H */
