// What the plug-in measures per block, for the editor and the hosts: per channel the detector level, the gain
// reduction and the output peak.
//
// The audio thread is the only writer: it appends one record per block to a ring of atomics and moves the
// count on. Every reader (the editor's timer, a host layer's block, a host's drawing thread) keeps its own
// MeterReader and takes what was written since its last look. Nothing here locks, allocates or calls the
// system; values are linear on the way in (no logarithm on the writer's side) and dB on the way out.
#pragma once

#include <atomic>
#include <cstdint>

enum MeterIndex { kReduction1, kReduction2, kDetector1, kDetector2, kOutput1, kOutput2, kNumMeters };

struct MeterRow {
  const char* name;  // what hosts show; LV2 symbols are made from it
  double min, max;   // dB; a reading outside is held at the nearer end
};
extern const MeterRow kMeterRows[kNumMeters];

// Levels at or below this read as silence.
constexpr double kMeterFloorDb = -90.0;

// One block as the processing saw it, linear: the smoothed gain's lowest point (1 when a channel reduces
// nothing), the detector's mean square at the block's end, and the output's peak amplitude.
struct MeterBlock {
  enum Flags : uint32_t {
    kDetector1Shown = 1, kDetector2Shown = 2,  // a disabled channel, and channel 2 when linked, have none
    kLinked = 4,
    kBypassed = 8,
    kExpanding1 = 16, kExpanding2 = 32,  // the channel's expander is in the signal's path
  };
  double gain[2] = {1.0, 1.0};
  double power[2] = {0.0, 0.0};
  double peak[2] = {0.0, 0.0};
  uint32_t flags = 0;
};

// Readings in dB, each inside its row's range (level meters at kMeterFloorDb for silence).
struct MeterValues {
  double db[kNumMeters] = {0.0, 0.0, kMeterFloorDb, kMeterFloorDb, kMeterFloorDb, kMeterFloorDb};
  uint32_t flags = 0;  // of the newest block read
  bool DetectorShown(int channel) const { return (flags & (channel == 0 ? 1u : 2u)) != 0; }
  bool Expanding(int channel) const { return (flags & (channel == 0 ? 16u : 32u)) != 0; }
};

class Meters {
 public:
  // Blocks: more than a 40 ms editor tick at 48 kHz down to 16-frame blocks, in 4 KB (the audio thread writes
  // into as few cache lines as it can).
  static constexpr uint32_t kCapacity = 128;

  // [audio thread]
  void Publish(const MeterBlock& block) {
    const uint32_t n = mWritten.load(std::memory_order_relaxed);
    Slot& s = mSlots[n % kCapacity];
    // Spelt out, so that the block's values go from registers to the slot.
    s.gain[0].store(static_cast<float>(block.gain[0]), std::memory_order_relaxed);
    s.gain[1].store(static_cast<float>(block.gain[1]), std::memory_order_relaxed);
    s.power[0].store(static_cast<float>(block.power[0]), std::memory_order_relaxed);
    s.power[1].store(static_cast<float>(block.power[1]), std::memory_order_relaxed);
    s.peak[0].store(static_cast<float>(block.peak[0]), std::memory_order_relaxed);
    s.peak[1].store(static_cast<float>(block.peak[1]), std::memory_order_relaxed);
    s.flags.store(block.flags, std::memory_order_relaxed);
    mWritten.store(n + 1, std::memory_order_release);
  }
  uint32_t Written() const { return mWritten.load(std::memory_order_acquire); }

 private:
  friend class MeterReader;
  struct Slot {
    std::atomic<float> gain[2], power[2], peak[2];
    std::atomic<uint32_t> flags;
    uint32_t unused;  // 32 bytes a slot
  };
  Slot mSlots[kCapacity] = {};
  std::atomic<uint32_t> mWritten{0};
};

// One reader's place in a Meters' ring; use each from one thread only.
class MeterReader {
 public:
  // Every block written since the last call (at most the ring's newer part when the reader fell behind),
  // combined: the deepest reduction, the highest levels, the newest flags. False, leaving `out` alone, when
  // nothing was written since.
  bool Take(const Meters& meters, MeterValues& out);
  // Forgets what was written so far: the next Take sees only later blocks.
  void Skip(const Meters& meters) { mNext = meters.Written(); }

 private:
  uint32_t mNext = 0;
};

// dB of a linear amplitude (20 log10) or power (10 log10) with an error below 0.001 dB, cheap enough for a host
// layer's block; 0 and below, and NaN, give -infinity.
double AmplitudeDb(double amplitude);
double PowerDb(double power);
// A reading into its row's range.
double ClampMeter(int meter, double db);
