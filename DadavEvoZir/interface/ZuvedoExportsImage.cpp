// The export of composed pictures. The composition itself is not part of this build yet:
// the function is there so that hosts find every entry point, and it refuses the request
// the way every export reports a failure.
#include "ZuvedoExports.h"

#include <iostream>

int convertAndExportImage(const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                          const char*, const char*, int, const char*, const char*, const char*, const char*) {
    zuvedo_exports::reportFailure("convertAndExportImage",
                                  "convertAndExportImage: image export is not available in this build of libZuvedo",
                                  true);
    return -1;
}
