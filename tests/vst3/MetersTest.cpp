// The meters as read-only output parameters: one point per meter and block, in dB across each one's range.
#include "TestHost.h"
#include "host/vst3/hosting/BackgroundWork.h"

namespace vst3test {
namespace {

// 'grd1', 'grd2', 'det1', 'det2', 'out1', 'out2', with their ranges in dB.
const struct {
  ParamID id;
  double min, max;
} kMeters[] = {{0x67726431, 0, 60},   {0x67726432, 0, 60},   {0x64657431, -90, 12},
               {0x64657432, -90, 12}, {0x6F757431, -90, 12}, {0x6F757432, -90, 12}};

class MetersTest : public HostTest {
 protected:
  // One block of a sine (peak `db` dB) on both main channels with output changes; the plain dB of each meter,
  // NaN where its queue is missing. Fails unless every meter has exactly one point at offset 0.
  std::array<double, 6> Block(double db, int frames = 256) {
    for (int c = 0; c < 2; ++c) FillSine(in.channel(0, c), frames, std::pow(10.0, db / 20.0), 40.0, pos);
    pos += frames;
    vst3host::ParameterChanges outChanges;
    ProcessData d = vst3host::processData(&in, &out, frames);
    d.outputParameterChanges = &outChanges;
    EXPECT_EQ(proc()->process(d), kResultOk);
    std::array<double, 6> plain;
    plain.fill(NAN);
    EXPECT_EQ(outChanges.getParameterCount(), frames > 0 ? 6 : 0);
    for (int32_t q = 0; q < outChanges.getParameterCount(); ++q) {
      IParamValueQueue* queue = outChanges.getParameterData(q);
      int32_t offset = -1;
      ParamValue v = -1;
      EXPECT_EQ(queue->getPointCount(), 1);
      EXPECT_EQ(queue->getPoint(0, offset, v), kResultOk);
      EXPECT_EQ(offset, 0);
      for (int m = 0; m < 6; ++m)
        if (kMeters[m].id == queue->getParameterId()) {
          plain[m] = ctl()->normalizedParamToPlain(kMeters[m].id, v);
          EXPECT_DOUBLE_EQ(ctl()->getParamNormalized(kMeters[m].id), v) << "the host's query gives what was sent";
        }
    }
    return plain;
  }

  AudioBuses<double> in{{4}, 512}, out{{2}, 512};
  int pos = 0;
};

TEST_F(MetersTest, EachBlockSendsEveryMeterOnceInItsRange) {
  Start(kSample64);
  Flush({{kDryWet, 1.0}, {kThreshold1, 0.5}, {kThreshold2, 0.5}});  // -20 dB
  vst3host::waitForBackgroundWork();
  std::array<double, 6> v{};
  for (int b = 0; b < 40; ++b) v = Block(-26.0);
  // Steady: the detector reads the sine's mean square, the expander takes away what its curve says.
  EXPECT_NEAR(v[2], -29.0, 0.1);
  EXPECT_NEAR(v[3], -29.0, 0.1);
  EXPECT_GT(v[0], 5.0);
  EXPECT_NEAR(v[0], v[1], 0.01);
  EXPECT_NEAR(v[4], -26.0 - v[0], 0.2);
  // Loud: nothing reduced; quiet: the reduction is held at its meter's end.
  for (int b = 0; b < 40; ++b) v = Block(0.0);
  EXPECT_NEAR(v[0], 0.0, 0.05);
  EXPECT_NEAR(v[4], 0.0, 0.05);
  for (int b = 0; b < 40; ++b) v = Block(-200.0);
  EXPECT_EQ(v[0], 60.0);
  EXPECT_EQ(v[2], -90.0);

  // A flush without audio sends nothing.
  Block(-26.0, 0);
}

TEST_F(MetersTest, TheBypassReadsNoReduction) {
  Start(kSample64);
  Flush({{kDryWet, 1.0}, {kThreshold1, 1.0}, {kThreshold2, 1.0}});
  vst3host::waitForBackgroundWork();
  EXPECT_GT(Block(-30.0)[0], 5.0);
  Flush({{kBypass, 1.0}});
  const auto v = Block(-30.0);
  EXPECT_EQ(v[0], 0.0);
  EXPECT_EQ(v[1], 0.0);
  EXPECT_EQ(v[2], -90.0);
  EXPECT_NEAR(v[4], -30.0, 0.1);
}

TEST_F(MetersTest, MetersAreReadOnlyAndOutsideTheState) {
  const std::vector<uint8_t> before = GetState();
  for (const auto& m : kMeters) {
    EXPECT_EQ(ctl()->setParamNormalized(m.id, 0.5), kResultFalse);
    String128 s{};
    ASSERT_EQ(ctl()->getParamStringByValue(m.id, 0.5, s), kResultOk);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%.1f", m.min + 0.5 * (m.max - m.min));
    EXPECT_EQ(toUtf8(s), expected);
    ParamValue n = -1;
    toUtf16("-12", s, 128);
    ASSERT_EQ(ctl()->getParamValueByString(m.id, s, n), kResultOk);
    EXPECT_NEAR(ctl()->normalizedParamToPlain(m.id, n), std::clamp(-12.0, m.min, m.max), 1e-12);
  }
  EXPECT_EQ(GetState(), before);
  EXPECT_EQ(before.size(), kStateSize + kTailSize);
}

}  // namespace
}  // namespace vst3test
