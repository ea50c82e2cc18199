// process() computes with subnormal numbers flushed to zero, and gives the host back its own
// floating-point control word on every way out.
#include <xmmintrin.h>

#include "TestHost.h"

namespace vst3test {
namespace {

constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;

class DenormalsTest : public HostTest {
 protected:
  // Runs `call` under a host control word with rounding toward zero and every flag clear, and answers
  // the word found afterwards.
  template <class F>
  static unsigned AfterCall(F&& call) {
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(kHostWord);
    call();
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    return after;
  }
  static constexpr unsigned kHostWord = 0x1F80 | 0x6000;
};

TEST_F(DenormalsTest, TheHostsControlWordComesBackOnEveryWayOut) {
  AudioBuses<double> in({4}, 200), out({2}, 200);
  in.fill(0.25);
  // Before any set-up process() returns early.
  EXPECT_EQ(AfterCall([&] { EXPECT_EQ(Process(&in, &out, 64), kResultOk); }), kHostWord);
  Start(kSample64, 64);
  // A parameter flush, a block, a block longer than the maximum, a bypassed block.
  EXPECT_EQ(AfterCall([&] { Flush({{kDryWet, 1.0}, {kThreshold1, 0.5}}); }), kHostWord);
  EXPECT_EQ(AfterCall([&] { EXPECT_EQ(Process(&in, &out, 64), kResultOk); }), kHostWord);
  EXPECT_EQ(AfterCall([&] { EXPECT_EQ(Process(&in, &out, 200), kResultOk); }), kHostWord);
  EXPECT_EQ(AfterCall([&] { Flush({{kBypass, 1.0}}); }), kHostWord);
  EXPECT_EQ(AfterCall([&] { EXPECT_EQ(Process(&in, &out, 64), kResultOk); }), kHostWord);
  // A host that already flushes keeps its setting.
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(0x1F80 | kFlushToZero | kDenormalsAreZero);
  EXPECT_EQ(Process(&in, &out, 64), kResultOk);
  EXPECT_EQ(_mm_getcsr() & 0xFFC0u, (0x1F80 | kFlushToZero | kDenormalsAreZero) & 0xFFC0u);
  _mm_setcsr(saved);
}

TEST_F(DenormalsTest, SubnormalInputReadsAsZeroInsideProcessOnly) {
  Start(kSample64, 64);
  // Fully dry: the output is 1 x input, which only denormals-are-zero turns into 0.
  Flush({{kDryWet, 0.0}});
  AudioBuses<double> in({4}, 64), out({2}, 64);
  const double tiny = 1e-310, normal = 0.125;
  ASSERT_EQ(std::fpclassify(tiny), FP_SUBNORMAL);
  for (int i = 0; i < 64; ++i) {
    in.channel(0, 0)[i] = tiny;
    in.channel(0, 1)[i] = normal;
  }
  ASSERT_EQ(Process(&in, &out, 64), kResultOk);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(out.channel(0, 0)[i], 0.0) << i;
    EXPECT_EQ(out.channel(0, 1)[i], normal) << i;
  }
  // Back on the host's side the same arithmetic keeps the subnormal.
  volatile double one = 1.0;
  EXPECT_EQ(one * tiny, tiny);
}

}  // namespace
}  // namespace vst3test
