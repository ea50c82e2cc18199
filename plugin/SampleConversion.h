#pragma once

// The single-precision hosts' samples to and from the double-precision graph. On processors with
// AVX2 eight samples go per step instead of four; the results are the same either way (widening is
// exact, narrowing rounds under the caller's floating-point control word). Real-time safe.
void WidenSamples(const float* from, int count, double* to);
void NarrowSamples(const double* from, int count, float* to);
