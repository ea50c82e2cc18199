#include "plugin/Meters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

const MeterRow kMeterRows[kNumMeters] = {
    {"Gain reduction ch1", 0.0, 60.0},
    {"Gain reduction ch2", 0.0, 60.0},
    {"Detector level ch1", kMeterFloorDb, 12.0},
    {"Detector level ch2", kMeterFloorDb, 12.0},
    {"Output level ch1", kMeterFloorDb, 12.0},
    {"Output level ch2", kMeterFloorDb, 12.0},
};

void Meters::Publish(const MeterBlock& block) {
  const uint32_t n = mWritten.load(std::memory_order_relaxed);
  Slot& s = mSlots[n % kCapacity];
  for (int c = 0; c < 2; ++c) {
    s.gain[c].store(block.gain[c], std::memory_order_relaxed);
    s.power[c].store(block.power[c], std::memory_order_relaxed);
    s.peak[c].store(block.peak[c], std::memory_order_relaxed);
  }
  s.flags.store(block.flags, std::memory_order_relaxed);
  mWritten.store(n + 1, std::memory_order_release);
}

bool MeterReader::Take(const Meters& meters, MeterValues& out) {
  const uint32_t written = meters.Written();
  // The slots just ahead of the writer may be half rewritten by the time they are read: keep clear of them.
  constexpr uint32_t kReadable = Meters::kCapacity - 16;
  uint32_t first = written - mNext > kReadable ? written - kReadable : mNext;
  mNext = written;
  if (first == written) return false;
  // NaN (a NaN output, or no block) loses every comparison below, so it never shows.
  double gain[2] = {HUGE_VAL, HUGE_VAL}, power[2] = {0, 0}, peak[2] = {0, 0};
  uint32_t flags = 0;
  for (uint32_t i = first; i != written; ++i) {
    const Meters::Slot& s = meters.mSlots[i % Meters::kCapacity];
    for (int c = 0; c < 2; ++c) {
      const double g = s.gain[c].load(std::memory_order_relaxed);
      const double p = s.power[c].load(std::memory_order_relaxed);
      const double a = s.peak[c].load(std::memory_order_relaxed);
      if (g < gain[c]) gain[c] = g;
      if (p > power[c]) power[c] = p;
      if (a > peak[c]) peak[c] = a;
    }
    flags = s.flags.load(std::memory_order_relaxed);
  }
  for (int c = 0; c < 2; ++c) {
    out.db[kReduction1 + c] = ClampMeter(kReduction1 + c, gain[c] == HUGE_VAL ? 0.0 : -AmplitudeDb(gain[c]));
    out.db[kDetector1 + c] = ClampMeter(kDetector1 + c, PowerDb(power[c]));
    out.db[kOutput1 + c] = ClampMeter(kOutput1 + c, AmplitudeDb(peak[c]));
  }
  out.flags = flags;
  return true;
}

namespace {

// log2 of a positive, finite, normal x: the exponent from the bits, the mantissa m in [1, 2) through
// log2(m) = 2 atanh(t) / ln 2 with t = (m - 1) / (m + 1), |t| <= 1/3, whose series is cut after t^9.
double Log2(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int exponent = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
  bits = (bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull;
  double m;
  std::memcpy(&m, &bits, sizeof m);
  // Around 1 the series converges fastest: mantissas above √2 are taken as half of twice their value.
  int e = exponent;
  if (m > 1.4142135623730951) {
    m *= 0.5;
    ++e;
  }
  const double t = (m - 1.0) / (m + 1.0), t2 = t * t;
  const double series = t * (2.0 + t2 * (2.0 / 3.0 + t2 * (2.0 / 5.0 + t2 * (2.0 / 7.0 + t2 * (2.0 / 9.0)))));
  return e + series * 1.4426950408889634;
}

double Db(double x, double factor) {
  if (!(x > 0.0)) return -HUGE_VAL;
  if (!(x >= 2.2250738585072014e-308) || x > 1.7976931348623157e308) return x > 1.0 ? HUGE_VAL : -HUGE_VAL;
  return factor * 0.30102999566398120 * Log2(x);
}

}  // namespace

double AmplitudeDb(double amplitude) { return Db(amplitude, 20.0); }
double PowerDb(double power) { return Db(power, 10.0); }

double ClampMeter(int meter, double db) {
  const MeterRow& row = kMeterRows[meter];
  return std::isnan(db) ? row.min : std::clamp(db, row.min, row.max);
}
