/*
 * Holds the caller's SIMD switches and picks the vectorised path from them and the probed SSE2
 * flag.
 */
#include "simd.h"

namespace simd {

bool isAvxEnabled = true;
bool isSseEnabled = true;
bool isNeonEnabled = true;

void EnableSimd(bool enable) {
    isAvxEnabled = enable;
    isSseEnabled = enable;
    isNeonEnabled = enable;
}

void EnableAvx(bool enable) { isAvxEnabled = enable; }

void EnableSse(bool enable) { isSseEnabled = enable; }

void EnableNeon(bool enable) { isNeonEnabled = enable; }

SIMDType actualSimdType() {
    // Both must hold: disabling SSE falls back to CPU code even where SSE2 exists.
    if (isSseAvailable && isSseEnabled) return sse_function;
    return cpu_function;
}

}  // namespace simd
