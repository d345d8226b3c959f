// Placeholders for detector operations that are not written yet. Each throws so that
// nothing silently returns an empty result.
#include "BandLaneDetectionImpl.h"

namespace qxalgo {

namespace {
[[noreturn]] void notYet(const char* what) { throw Exception(-1, "not implemented", what, __FILE__, __LINE__); }
}  // namespace

// ---- detection half ----
// ---- end of detection half ----





// ---- quantification half ----
// ---- end of quantification half ----

}  // namespace qxalgo
