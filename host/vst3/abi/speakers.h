// Speaker bits and arrangements. Bus channel i is the speaker of the i-th lowest set bit.
#pragma once

#include <cstdint>

namespace vst3 {

using SpeakerArrangement = uint64_t;

constexpr SpeakerArrangement kSpeakerL = 1u << 0;
constexpr SpeakerArrangement kSpeakerR = 1u << 1;
constexpr SpeakerArrangement kSpeakerC = 1u << 2;
constexpr SpeakerArrangement kSpeakerLfe = 1u << 3;
constexpr SpeakerArrangement kSpeakerLs = 1u << 4;
constexpr SpeakerArrangement kSpeakerRs = 1u << 5;
constexpr SpeakerArrangement kSpeakerS = 1u << 8;
constexpr SpeakerArrangement kSpeakerM = 1u << 19;
constexpr SpeakerArrangement kSpeakerW = 1u << 20;  // also called ACN0..ACN3
constexpr SpeakerArrangement kSpeakerX = 1u << 21;
constexpr SpeakerArrangement kSpeakerY = 1u << 22;
constexpr SpeakerArrangement kSpeakerZ = 1u << 23;

constexpr SpeakerArrangement kArrEmpty = 0;
constexpr SpeakerArrangement kArrMono = kSpeakerM;
constexpr SpeakerArrangement kArrStereo = kSpeakerL | kSpeakerR;
constexpr SpeakerArrangement kArr30Music = kArrStereo | kSpeakerS;
constexpr SpeakerArrangement kArr30Cine = kArrStereo | kSpeakerC;
constexpr SpeakerArrangement kArr50 = kArr30Cine | kSpeakerLs | kSpeakerRs;
constexpr SpeakerArrangement kArr51 = kArr50 | kSpeakerLfe;
constexpr SpeakerArrangement kArrAmbi1stOrder = kSpeakerW | kSpeakerX | kSpeakerY | kSpeakerZ;

static_assert(kArr30Music == 0x103 && kArr50 == 0x37 && kArr51 == 0x3F && kArrAmbi1stOrder == 0xF00000,
              "speaker arrangement values");

// The number of channels of an arrangement: its set bits.
constexpr int32_t speakerCount(SpeakerArrangement arr) {
  int32_t n = 0;
  for (; arr; arr &= arr - 1) ++n;
  return n;
}

}  // namespace vst3
