// The host parameter list, conversions between normalised and plain values, and display strings.
#include <clocale>
#include <cstdio>

#include "TestHost.h"

namespace vst3test {
namespace {

class ParametersTest : public HostTest {
 protected:
  // Also checks the result code, success unless told otherwise. Callers that expect a refusal
  // ignore the returned text.
  std::string StringOf(ParamID id, double n, tresult expect = kResultOk) {
    String128 s{};
    EXPECT_EQ(ctl()->getParamStringByValue(id, n, s), expect) << id << " at " << n;
    return toUtf8(s);
  }
  tresult ValueOf(ParamID id, const char* text, double& n) {
    String128 s{};
    toUtf16(text, s, 128);
    return ctl()->getParamValueByString(id, s, n);
  }
  // Reads the plain value from the saved state, independently of the controller's getter. The
  // state begins with one double per parameter, ordered by id, so id 4 lies at byte 32. This does
  // not work for the preset, the bypass or the meters.
  double PlainInState(int index) { return ReadDouble(GetState(), 8 * static_cast<size_t>(index)); }
};

TEST_F(ParametersTest, ListsTheHostParametersThenTheMeters) {
  // Rows stand in the order of the host's indices, which is not the order of ids: the preset and
  // the bypass come first, and id 22 is skipped because the side-chain switch is not listed. A new
  // parameter needs its row at the right place.
  const struct {
    ParamID id;
    const char* title;
    int32_t steps;
    double def;
    const char* units;
    int32_t flags;
  } rows[] = {
      {kPreset, "Preset", 3, 0.0, "", 0x8000},
      {kBypass, "Bypass", 1, 0.0, "", 0x10009},
      {0, "Middle/Side processing", 1, 0.0, "", 0x9},
      {1, "Link channels", 1, 0.0, "", 0x9},
      {2, "Enable Channel 1", 1, 1.0, "", 0x9},
      {3, "Enable Channel 2", 1, 1.0, "", 0x9},
      {4, "RMS ch1", 0, 0.316228, "ms", 0x1},
      {5, "Attack ch1", 0, 0.301511, "ms", 0x1},
      {6, "Release ch1", 0, 0.301511, "ms", 0x1},
      {7, "Threshold ch1", 0, 1.0, "dB", 0x1},
      {8, "Ratio ch1", 0, 0.137909, "-", 0x1},
      {9, "Softness ch1", 0, 0.707107, "-", 0x1},
      {10, "Color ch1", 0, 0.5, "-", 0x1},
      {11, "Quality ch1", 0, 0.473684, "-", 0x1},
      {12, "Makeup Gain ch1", 0, 0.0, "-", 0x1},
      {13, "RMS ch2", 0, 0.301511, "ms", 0x1},
      {14, "Attack ch2", 0, 0.301511, "ms", 0x1},
      {15, "Release ch2", 0, 0.301511, "ms", 0x1},
      {16, "Threshold ch2", 0, 1.0, "dB", 0x1},
      {17, "Ratio ch2", 0, 0.137909, "-", 0x1},
      {18, "Softness ch2", 0, 0.707107, "-", 0x1},
      {19, "Color ch2", 0, 0.5, "-", 0x1},
      {20, "Quality ch2", 0, 0.473684, "-", 0x1},
      {21, "Makeup Gain ch2", 0, 0.0, "-", 0x1},
      {23, "Dry/Wet", 0, 1.0, "-", 0x1},
      {24, "Range ch1", 0, 1.0, "dB", 0x1},
      {25, "Hold ch1", 0, 0.0, "ms", 0x1},
      {26, "Side-chain High-pass ch1", 0, 0.0, "Hz", 0x1},
      {27, "Side-chain Low-pass ch1", 0, 1.0, "Hz", 0x1},
      {28, "Range ch2", 0, 1.0, "dB", 0x1},
      {29, "Hold ch2", 0, 0.0, "ms", 0x1},
      {30, "Side-chain High-pass ch2", 0, 0.0, "Hz", 0x1},
      {31, "Side-chain Low-pass ch2", 0, 1.0, "Hz", 0x1},
      {32, "Side-chain Listen", 1, 0.0, "", 0x9},
      {33, "Lookahead", 0, 0.0, "ms", 0x1},
      // Read-only, not automatable: 'grd1', 'grd2', 'det1', 'det2', 'out1', 'out2'.
      {0x67726431, "Gain reduction ch1", 0, 0.0, "dB", 0x2},
      {0x67726432, "Gain reduction ch2", 0, 0.0, "dB", 0x2},
      {0x64657431, "Detector level ch1", 0, 0.0, "dB", 0x2},
      {0x64657432, "Detector level ch2", 0, 0.0, "dB", 0x2},
      {0x6F757431, "Output level ch1", 0, 0.0, "dB", 0x2},
      {0x6F757432, "Output level ch2", 0, 0.0, "dB", 0x2},
  };
  // Fatal, because the loop below uses the same count to index both the list and the rows.
  ASSERT_EQ(ctl()->getParameterCount(), kNumHostParams);
  for (int32_t i = 0; i < kNumHostParams; ++i) {
    ParameterInfo info{};
    ASSERT_EQ(ctl()->getParameterInfo(i, info), kResultOk) << i;
    const auto& r = rows[i];
    EXPECT_EQ(info.id, r.id) << i;
    EXPECT_EQ(toUtf8(info.title), r.title) << i;
    EXPECT_EQ(toUtf8(info.shortTitle), "") << i;
    EXPECT_EQ(toUtf8(info.units), r.units) << i;
    EXPECT_EQ(info.stepCount, r.steps) << i;
    // The table is rounded to six decimals, so half a unit of the last one is allowed: RMS ch1 has
    // sqrt(10 / 100) = 0.3162277..., written as 0.316228.
    EXPECT_NEAR(info.defaultNormalizedValue, r.def, 5e-7) << i;
    EXPECT_EQ(info.unitId, 0) << i;
    EXPECT_EQ(info.flags, r.flags) << i;
  }
  ParameterInfo info{};
  // One past the end and -1 are both refused.
  EXPECT_EQ(ctl()->getParameterInfo(kNumHostParams, info), kResultFalse);
  EXPECT_EQ(ctl()->getParameterInfo(-1, info), kResultFalse);
}

TEST_F(ParametersTest, ReportedDefaultsGiveTheDefaultValues) {
  // Plain values indexed by parameter id. Entry 22 is the unlisted side-chain switch, which the
  // loop never reaches.
  const double defaults[kNumParams] = {0, 0, 1, 1, 10, 10, 10, 0, 2, -2, 0, 0.1, 0, 10, 10, 10, 0, 2, -2, 0, 0.1, 0, 0, 1};
  // Indices 0 and 1 are the preset and the bypass, whose setters refuse. Indices 2 to 24 cover ids
  // 0 to 21 and 23.
  for (int32_t i = 2; i < 25; ++i) {
    ParameterInfo info{};
    ASSERT_EQ(ctl()->getParameterInfo(i, info), kResultOk);
    ASSERT_EQ(ctl()->setParamNormalized(info.id, info.defaultNormalizedValue), kResultOk);
    // The tight tolerance shows that the reported default has full precision, not just the six
    // decimals of the table above.
    EXPECT_NEAR(PlainInState(static_cast<int>(info.id)), defaults[info.id], 1e-12) << info.id;
  }
}

TEST_F(ParametersTest, ConvertsBetweenNormalisedAndPlainValues) {
  ASSERT_EQ(ctl()->setParamNormalized(kRms1, 0.5), kResultOk);
  // RMS ch1 follows a square law up to 100: 0.5 * 0.5 * 100 = 25.
  EXPECT_DOUBLE_EQ(PlainInState(kRms1), 25.0);
  EXPECT_DOUBLE_EQ(ctl()->getParamNormalized(kRms1), 0.5);
  EXPECT_DOUBLE_EQ(ctl()->normalizedParamToPlain(kRms1, 0.5), 25.0);
  EXPECT_DOUBLE_EQ(ctl()->plainParamToNormalized(kRms1, 25.0), 0.5);
  EXPECT_DOUBLE_EQ(ctl()->plainParamToNormalized(kRms1, 500.0), 1.0);  // clamped first
  // Square law again, but starting at 1: 1 + 0.25 * 99 = 25.75. The threshold below is linear: -40
  // + 0.5 * 40 = -20.
  EXPECT_DOUBLE_EQ(ctl()->normalizedParamToPlain(kAttack1, 0.5), 25.75);
  EXPECT_DOUBLE_EQ(ctl()->normalizedParamToPlain(kThreshold1, 0.5), -20.0);

  const struct {
    // Exactly 0.5 already counts as on, 0.49 as off. The bypass is checked through the conversion
    // only, since its setter refuses.
    double n, plain;
  } switches[] = {{0.5, 1.0}, {0.49, 0.0}, {1.0, 1.0}, {0.0, 0.0}};
  for (const auto& s : switches) {
    ASSERT_EQ(ctl()->setParamNormalized(kMiddleSide, s.n), kResultOk);
    EXPECT_EQ(PlainInState(kMiddleSide), s.plain) << s.n;
    EXPECT_EQ(ctl()->normalizedParamToPlain(kMiddleSide, s.n), s.plain) << s.n;
    EXPECT_EQ(ctl()->normalizedParamToPlain(kBypass, s.n), s.plain) << s.n;
  }
  // The unnamed side-chain switch is no host parameter but keeps its id.
  ASSERT_EQ(ctl()->setParamNormalized(kSidechain, 0.7), kResultOk);
  EXPECT_EQ(PlainInState(kSidechain), 1.0);

  // The layer's own parameters and unknown ids pass values through; their setters refuse.
  for (ParamID id : {kPreset, ParamID{kFirstUnknownId}, ParamID{0x80000000}}) {
    EXPECT_EQ(ctl()->normalizedParamToPlain(id, 0.3), 0.3) << id;
    EXPECT_EQ(ctl()->plainParamToNormalized(id, 0.3), 0.3) << id;
    EXPECT_EQ(ctl()->getParamNormalized(id), 0.0) << id;
  }
  EXPECT_EQ(ctl()->plainParamToNormalized(kBypass, 0.3), 0.3);
  // Compared after the three refused setters, to show that they changed nothing on the way. Bypass
  // and preset take effect through changes delivered to process instead.
  const auto before = GetState();
  EXPECT_EQ(ctl()->setParamNormalized(kBypass, 1.0), kResultFalse);
  EXPECT_EQ(ctl()->setParamNormalized(kPreset, 0.5), kResultFalse);
  EXPECT_EQ(ctl()->setParamNormalized(kFirstUnknownId, 0.5), kResultFalse);
  EXPECT_EQ(GetState(), before);
  EXPECT_EQ(ctl()->getParamNormalized(kBypass), 0.0);
  EXPECT_TRUE(handler.events().empty());  // none of this is echoed to the host
}

TEST_F(ParametersTest, FormatsAndParsesDisplayStrings) {
  EXPECT_EQ(StringOf(kRms1, 0.5), "25.0");
  EXPECT_EQ(StringOf(kEnable1, 1.0), "on");
  EXPECT_EQ(StringOf(kLink, 0.0), "off");
  EXPECT_EQ(StringOf(kDryWet, 1.0), "1.00");
  EXPECT_EQ(StringOf(kRatio1, 0.137909), "2.0");
  EXPECT_EQ(StringOf(kThreshold1, 0.5), "-20.0");
  // The unnamed switch shows a digit instead of on or off, and 0.5 still reads as 0.
  EXPECT_EQ(StringOf(kSidechain, 1.0), "1");
  EXPECT_EQ(StringOf(kSidechain, 0.5), "0");
  StringOf(kBypass, 1.0, kResultFalse);
  StringOf(kPreset, 0.5, kResultFalse);
  StringOf(kFirstUnknownId, 0.5, kResultFalse);
  // The end of a range at which the stage has no effect gets a word: the top for the range and the
  // low-pass, the bottom for the high-pass.
  EXPECT_EQ(StringOf(kRange1, 1.0), "no limit");
  EXPECT_EQ(StringOf(kHighPass2, 0.0), "off");
  EXPECT_EQ(StringOf(kLowPass1, 1.0), "off");
  EXPECT_EQ(StringOf(kLookahead, 0.5), "5.00");

  // Numbers may have spaces, a sign and a unit, and are clamped: -10 dB gives (-10 + 40) / 40 =
  // 0.75, while -50 becomes -40 and gives 0. Text without a number is refused, and named switches
  // take only on and off. The minus literal is split because the hex escape would otherwise
  // swallow the digits of 20.
  const struct {
    ParamID id;
    const char* text;
    tresult result;
    double n;
  } parses[] = {
      {kThreshold1, "-20", kResultOk, 0.5},
      {kThreshold1, "-50", kResultOk, 0.0},
      {kThreshold1, "\xE2\x88\x92" "20", kResultOk, 0.5},  // typographic minus
      {kThreshold1, " -10 dB", kResultOk, 0.75},
      {kRms1, "25", kResultOk, 0.5},
      {kRms1, "ms", kResultFalse, 0.0},
      {kRms1, "", kResultFalse, 0.0},
      {kEnable1, "on", kResultOk, 1.0},
      {kEnable1, "off", kResultOk, 0.0},
      {kEnable1, "1", kResultFalse, 0.0},
      {kBypass, "on", kResultOk, 1.0},
      {kBypass, "off", kResultOk, 0.0},
      {kBypass, "yes", kResultFalse, 0.0},
      {kPreset, "0.5", kResultOk, 0.5},
      {kPreset, "x", kResultFalse, 0.0},
      {kSidechain, "on", kResultFalse, 0.0},
      {kFirstUnknownId, "1", kResultFalse, 0.0},
      {kRange1, "no limit", kResultOk, 1.0},
      {kRange1, "50", kResultOk, 0.5},
      {kHighPass1, "off", kResultOk, 0.0},
      {kLowPass2, "off", kResultOk, 1.0},
      {kListen, "on", kResultOk, 1.0},
  };
  for (const auto& p : parses) {
    // Outside the valid range, so a parser that reports success without storing a value is caught.
    // After a refusal the value is not looked at.
    double n = -1.0;
    EXPECT_EQ(ValueOf(p.id, p.text, n), p.result) << p.id << " '" << p.text << "'";
    if (p.result == kResultOk) {
      EXPECT_DOUBLE_EQ(n, p.n) << p.id << " '" << p.text << "'";
    }
  }
}

// Hosts may take the desktop's locale for the whole process (setlocale(LC_ALL, "")); the texts keep '.' as the
// decimal point under one whose separator is a comma.
TEST_F(ParametersTest, TextsDoNotFollowTheProcessLocale) {
  // Keeps a copy of the name, since later setlocale calls may overwrite the returned string. The
  // destructor also runs when the test is skipped or fails early, so the tests after it do not
  // inherit the comma.
  struct Restore {
    std::string saved = std::setlocale(LC_ALL, nullptr);
    ~Restore() { std::setlocale(LC_ALL, saved.c_str()); }
  } restore;
#ifdef _WIN32
  if (!std::setlocale(LC_NUMERIC, "German_Germany.1252")) GTEST_SKIP() << "the C runtime has no German locale";
#else
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
    GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed (scripts/setup.sh generates it)";
#endif
  char probe[8];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  // Makes sure the locale really is in force; with a '.' here the checks below would prove
  // nothing.
  ASSERT_STREQ(probe, "0,5");

  EXPECT_EQ(StringOf(kDryWet, 0.5), "0.50");
  EXPECT_EQ(StringOf(kThreshold1, 0.4875), "-20.5");
  EXPECT_EQ(StringOf(kRms1, 0.5), "25.0");
  // A parser that followed the locale would stop at the '.', read -20 and give 0.5 instead of
  // (-20.5 + 40) / 40 = 0.4875.
  const struct {
    ParamID id;
    const char* text;
    double n;
  } parses[] = {{kThreshold1, "-20.5", 0.4875}, {kThreshold1, "+0.0 dB", 1.0}, {kDryWet, "0.25", 0.25}};
  for (const auto& p : parses) {
    double n = -1.0;
    EXPECT_EQ(ValueOf(p.id, p.text, n), kResultOk) << p.text;
    EXPECT_DOUBLE_EQ(n, p.n) << p.text;
  }
}

// The lookahead is the latency. A change the host makes through the controller (its main thread) asks it to read
// the latency again, once per change; one that arrives with audio never calls the host from there, and the next
// controller call that sees the latency differ from the one reported asks then.
TEST_F(ParametersTest, LookaheadReportsItsLatencyFromTheMainThread) {
  plug->activateDefaultBuses();
  ASSERT_EQ(plug->start({kRealtime, kSample64, 256, 48000.0}), kResultOk);
  EXPECT_EQ(proc()->getLatencySamples(), 0u);
  // Activation has already sent a restart request to read the values, so only those flagged with
  // the latency change are counted.
  const auto latencyRestarts = [&] {
    int n = 0;
    for (const auto& e : handler.events()) n += e.kind == vst3host::EditEvent::kRestart && e.flags == kLatencyChanged;
    return n;
  };
  ASSERT_EQ(ctl()->setParamNormalized(kLookahead, 0.5), kResultOk);
  EXPECT_EQ(latencyRestarts(), 1);
  // The lookahead reaches 10 ms, so 0.5 is 5 ms, which at 48000 Hz is 240 samples. The full range
  // gives 480 below.
  EXPECT_EQ(proc()->getLatencySamples(), 240u);
  ASSERT_EQ(ctl()->setParamNormalized(kLookahead, 0.5), kResultOk);  // the same latency: not asked again
  ASSERT_EQ(ctl()->setParamNormalized(kThreshold1, 0.5), kResultOk);
  EXPECT_EQ(latencyRestarts(), 1);

  // This change arrives through process, so the latency is now 480 samples but the host has not
  // been asked to read it.
  Flush({{kLookahead, 1.0}});
  EXPECT_EQ(latencyRestarts(), 1);
  // The ratio has no bearing on the latency. It only serves as the next controller call, which
  // notices that 480 differs from the 240 last reported.
  ASSERT_EQ(ctl()->setParamNormalized(kRatio1, 0.5), kResultOk);
  EXPECT_EQ(latencyRestarts(), 2);
  EXPECT_EQ(proc()->getLatencySamples(), 480u);
}

}  // namespace
}  // namespace vst3test
