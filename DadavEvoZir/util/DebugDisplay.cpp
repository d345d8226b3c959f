#include "DebugDisplay.h"

#include "OpenCvCompat.h"

// Window functions are needed here only; the rest of the library never opens a window.
#include <opencv2/highgui.hpp>

#include <cstdlib>
#include <utility>

namespace qxalgo {
namespace debugdisplay {

namespace {
Sink& installedSink() {
    static Sink sink;
    return sink;
}
}  // namespace

bool displayAvailable() {
#if defined(_WIN32) || defined(__APPLE__)
    return true;
#else
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
#endif
}

Sink setSink(Sink sink) {
    Sink previous = std::move(installedSink());
    installedSink() = std::move(sink);
    return previous;
}

void showAndWait(const std::string& window, const cv::Mat& picture) {
    if (installedSink()) {
        installedSink()(window, picture);
        return;
    }
    if (!displayAvailable()) return;
    try {
        cv::imshow(window, picture);
        cv::waitKey(0);
    } catch (const cv::Exception&) {
        // OpenCV built without a window backend: there is nothing to show on.
    }
}

}  // namespace debugdisplay
}  // namespace qxalgo
