// Checksums of renders in every wiring, recorded from the plug-in as it was before the mends of
// non-finite input, attack/release pairing, first switch, linked make-up and bypass. The settings
// avoid what those mends change: attack equals release on each channel, both make-ups are equal,
// the input is finite, every instance is fresh with its switches set before its first block, and
// the rate is the default 44.1 kHz. Any change of these sums is a change of sound for stored projects.
// Modes 13, 24 and 28 were recorded again when levels more than 30.1 dB below the threshold stopped
// falling on the silent first table entry: their detectors reach there, and only there they changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "TamsorTestKit.h"

namespace {

uint64_t Fnv1a(const Signal& s) {
  uint64_t h = 1469598103934665603ull;
  for (const auto& channel : s.out)
    for (double v : channel) {
      uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      for (int i = 0; i < 8; ++i) h = (h ^ ((bits >> (8 * i)) & 0xFF)) * 1099511628211ull;
    }
  return h;
}

// Index bits: 1 middle/side, 2 link, 4 enable 1, 8 enable 2, 16 side-chain (channels 3 and 4 connected).
const uint64_t kRecorded[32] = {
    0x5b5be55c9fe98782ull, 0x806421bc46682dd5ull, 0x84292b6b5e53eff6ull, 0x9fd1746da2437b0eull,
    0x90c4585ead1c7709ull, 0xc5378b898f0ba36cull, 0x4e2a315535229263ull, 0xeea3b2638288804cull,
    0xda385695fc03829dull, 0x3725cf4c5ca76201ull, 0xdd29d97421b247deull, 0x7f0843c6325d1321ull,
    0xa3b0b67227bce286ull, 0x543438db2f9427b5ull, 0xe68b7d0e4613b4f3ull, 0xfa38bbf5099b000full,
    0xd2cd83a7c3583d86ull, 0xd41238e9895642ebull, 0x127aa68b6b8d6a83ull, 0x662c4f3e9ce52fb7ull,
    0x8879815fbcb6178aull, 0xfb0b25c19d68f3b7ull, 0x5a3fd0e15d58c3c1ull, 0xfc01eee40a90603aull,
    0x53f3844e3218dd34ull, 0x893c9a8bb1dac546ull, 0x97bcfb54929fa371ull, 0x093dfff92cea3038ull,
    0x6dce8f4e9f255e1aull, 0x369fefbfb1371b04ull, 0x477777d9a0018774ull, 0x2fe1da43e0166ddcull,
};

TEST(TamsorReferenceRenders, EveryWiringRendersAsRecorded) {
  for (int mode = 0; mode < 32; ++mode) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    Settings s;
    s.middleSide = mode & 1, s.link = mode & 2, s.enable1 = mode & 4, s.enable2 = mode & 8, s.sidechain = mode & 16;
    for (ChannelSettings& c : s.ch) {
      c.release = c.attack;
      c.makeup = 4;
    }
    TamsorProbe plug;
    Apply(plug, s);
    plug.InChannels()[2].connected = plug.InChannels()[3].connected = s.sidechain;
    Signal sig = MakeSignal(6000, 40 + mode);
    RunBlocks(plug, sig, {256, 100, 37, 512, 1, 13});
    const uint64_t sum = Fnv1a(sig);
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(sum));
    EXPECT_EQ(sum, kRecorded[mode]) << "rendered " << text;
  }
}

}  // namespace
