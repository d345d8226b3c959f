// File conversion with the input as the source file. The destination's extension cycles
// with the input's length over the ones the export writes and one it refuses.
#include "FuzzCapture.h"
#include "zuvedo.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

using namespace zuvedofuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    startRun();
    Capture& capture = Capture::instance();
    const std::string source = capture.file("source.tif");
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    static const char* const extensions[] = {".tif", ".png", ".jpg", ".bmp", ".TIFF", ".hdr"};
    const std::string destination = capture.file(std::string("converted") + extensions[size % 6]);
    const int status = vitToTiff(source.c_str(), destination.c_str());
    std::error_code error;
    const bool written = std::filesystem::exists(destination, error);
    if (status != 1 && status != -1) fail("vitToTiff answered " + std::to_string(status));
    if (status == -1 && written) fail("vitToTiff failed and left a destination");
    if (status == 1 && !written) fail("vitToTiff answered 1 without a destination");
    ++(status == 1 ? outcomes().results : outcomes().failures);
    std::filesystem::remove(destination, error);
    std::filesystem::remove(source, error);
    // Only the capture's own files remain: no partial file beside the destination.
    if (!capture.unchanged()) fail("vitToTiff left a file beside its destination");
    checkDescriptors();
    return 0;
}
