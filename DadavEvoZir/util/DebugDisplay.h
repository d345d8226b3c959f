#pragma once
// The one place where the library opens a window. Debug pictures are shown only where a
// display exists; on a machine without one (servers, CI) showing does nothing. Tests
// install a sink that receives the picture instead, so no window ever opens there.

#include <opencv2/core.hpp>

#include <functional>
#include <string>

namespace qxalgo {
namespace debugdisplay {

using Sink = std::function<void(const std::string& window, const cv::Mat& picture)>;

// Shows the picture in the named window and waits for a key without time limit, or hands
// it to the installed sink, or does nothing when neither a sink nor a display exists.
void showAndWait(const std::string& window, const cv::Mat& picture);

// Installs a sink (an empty function removes it) and returns the previous one.
Sink setSink(Sink sink);

// True when a window could be shown on this machine.
bool displayAvailable();

}  // namespace debugdisplay
}  // namespace qxalgo
