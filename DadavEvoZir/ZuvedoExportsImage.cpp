// The export of composed pictures. The composition itself is not part of this build yet:
// the function is there so that hosts find every entry point, and it refuses the request.
#include "ZuvedoExports.h"

#include <iostream>

int convertAndExportImage(const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                          const char*, const char*, int, const char*, const char*, const char*, const char*) {
    std::cout << "convertAndExportImage: image export is not available in this build of libZuvedo" << std::endl;
    return -1;
}
