#pragma once

namespace simd {

// Which family of vectorised loops the library would pick.
enum SIMDType { avx_function = 0, sse_function = 1, neon_function = 2, cpu_function = 3 };

// Switches for the caller; all on at load.
extern bool isAvxEnabled;
extern bool isSseEnabled;
extern bool isNeonEnabled;

// Whether the processor offers SSE2, probed once while the library loads.
extern bool isSseAvailable;

void EnableSimd(bool enable);
void EnableAvx(bool enable);
void EnableSse(bool enable);
void EnableNeon(bool enable);

// sse_function when SSE2 is present and allowed, else cpu_function. The AVX and NEON
// switches are kept for callers but select nothing here.
SIMDType actualSimdType();

}  // namespace simd
