/*
 * Pins what a host sees of the plug-in without comparing any processed sound to a reference:
 * parameter ranges and texts, saved state, presets, channel layouts and sample rate. The tests on
 * Tamsor compare its parameters with a table of expected rows and with small case lists. Those on
 * IPlugBase mostly use a three-parameter subclass that records its change hooks, so that the order
 * of storing and notifying can be observed. Every test builds its own plug-in instances, so none
 * depends on another having run. Values are plain (in the parameter's unit) unless a call or field
 * says normalised.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "TamsorTestKit.h"

namespace {

// One expected parameter. The plain and normalised values are tied by normalised = ((value - min)
// / (max - min)) ^ (1 / shape): for Attack, (10 - 1) / 99 = 0.0909, whose square root (shape 2) is
// 0.301511. A change to min, max, def or shape therefore usually needs a new defaultNormalized
// too.
struct Row {
  const char* name;
  IParam::EParamType type;
  double def, min, max, step;
  const char* label;
  double shape;
  int decimals;
  double defaultNormalized;  // as a host sees the default, to six decimals
};

const IParam::EParamType B = IParam::kTypeBool, D = IParam::kTypeDouble, N = IParam::kTypeNone;

// The position of a row is the parameter's index, which saved states and presets also rely on, so
// a row may not be moved without moving the parameter. A row left out would still compile: the
// last rows would be zero-filled and fail on their null names.
const Row kTable[Tamsor::kNumParams] = {
    {"Middle/Side processing", B, 0, 0, 1, 1, "", 1, 0, 0.0},
    {"Link channels", B, 0, 0, 1, 1, "", 1, 0, 0.0},
    {"Enable Channel 1", B, 1, 0, 1, 1, "", 1, 0, 1.0},
    {"Enable Channel 2", B, 1, 0, 1, 1, "", 1, 0, 1.0},
    {"RMS ch1", D, 10, 0, 100, 0.1, "ms", 2, 1, 0.316228},
    {"Attack ch1", D, 10, 1, 100, 0.1, "ms", 2, 1, 0.301511},
    {"Release ch1", D, 10, 1, 100, 0.1, "ms", 2, 1, 0.301511},
    {"Threshold ch1", D, 0, -40, 0, 0.1, "dB", 1, 1, 1.0},
    {"Ratio ch1", D, 2, 0.1, 100, 0.1, "-", 2, 1, 0.137909},
    {"Softness ch1", D, -2, -4, 0, 0.1, "-", 2, 1, 0.707107},
    {"Color ch1", D, 0, -0.5, 0.5, 0.01, "-", 1, 2, 0.5},
    {"Quality ch1", D, 0.1, 0.01, 0.2, 0.01, "-", 1, 2, 0.473684},
    {"Makeup Gain ch1", D, 0, 0, 40, 0.1, "-", 2, 1, 0.0},
    {"RMS ch2", D, 10, 1, 100, 0.1, "ms", 2, 1, 0.301511},
    {"Attack ch2", D, 10, 1, 100, 0.1, "ms", 2, 1, 0.301511},
    {"Release ch2", D, 10, 1, 100, 0.1, "ms", 2, 1, 0.301511},
    {"Threshold ch2", D, 0, -40, 0, 0.1, "dB", 1, 1, 1.0},
    {"Ratio ch2", D, 2, 0.1, 100, 0.1, "-", 2, 1, 0.137909},
    {"Softness ch2", D, -2, -4, 0, 0.1, "-", 2, 1, 0.707107},
    {"Color ch2", D, 0, -0.5, 0.5, 0.01, "-", 1, 2, 0.5},
    {"Quality ch2", D, 0.1, 0.01, 0.2, 0.01, "-", 1, 2, 0.473684},
    {"Makeup Gain ch2", D, 0, 0, 40, 0.1, "-", 2, 1, 0.0},
    {"", N, 0, 0, 1, 1, "", 1, 0, 0.0},
    {"Dry/Wet", D, 1, 0, 1, 0.01, "-", 1, 2, 1.0},
    {"Range ch1", D, 100, 0, 100, 0.1, "dB", 1, 1, 1.0},
    {"Hold ch1", D, 0, 0, 500, 0.1, "ms", 2, 1, 0.0},
    {"Side-chain High-pass ch1", D, 0, 0, 5000, 1, "Hz", 3, 0, 0.0},
    {"Side-chain Low-pass ch1", D, 20000, 20, 20000, 1, "Hz", 3, 0, 1.0},
    {"Range ch2", D, 100, 0, 100, 0.1, "dB", 1, 1, 1.0},
    {"Hold ch2", D, 0, 0, 500, 0.1, "ms", 2, 1, 0.0},
    {"Side-chain High-pass ch2", D, 0, 0, 5000, 1, "Hz", 3, 0, 0.0},
    {"Side-chain Low-pass ch2", D, 20000, 20, 20000, 1, "Hz", 3, 0, 1.0},
    {"Side-chain Listen", B, 0, 0, 1, 1, "", 1, 0, 0.0},
    {"Lookahead", D, 0, 0, 10, 0.01, "ms", 1, 2, 0.0},
};

// Takes a plain value, not a normalised one, and need not be the parameter's current value.
// Returning a std::string copies the text out of the local buffer and lets EXPECT_EQ compare
// characters, not pointers.
std::string Display(const IParam& p, double v) {
  char text[IParam::kDisplayLength];
  p.GetDisplayForHost(v, text);
  return text;
}

TEST(TamsorParameters, TableAsConstructed) {
  Tamsor plug;
  // Stops the test on a wrong count, since the loop dereferences GetParam(i) for each index.
  ASSERT_EQ(plug.NParams(), Tamsor::kNumParams);
  for (int i = 0; i < Tamsor::kNumParams; ++i) {
    SCOPED_TRACE(i);
    const Row& r = kTable[i];
    const IParam& p = *plug.GetParam(i);
    EXPECT_STREQ(p.GetNameForHost(), r.name);
    EXPECT_EQ(p.Type(), r.type);
    EXPECT_EQ(p.Value(), r.def);
    EXPECT_EQ(p.Default(), r.def);
    EXPECT_EQ(p.Min(), r.min);
    EXPECT_EQ(p.Max(), r.max);
    EXPECT_EQ(p.Step(), r.step);
    EXPECT_STREQ(p.GetLabelForHost(), r.label);
    EXPECT_EQ(p.Shape(), r.shape);
    EXPECT_EQ(p.DisplayPrecision(), r.decimals);
    // Switches carry the two texts off and on; numeric parameters and the blank one carry none.
    EXPECT_EQ(p.NDisplayTexts(), r.type == B ? 2 : 0);
    // Half a unit of the sixth decimal, the precision to which the table gives the normalised
    // default.
    EXPECT_NEAR(p.GetNormalized(r.def), r.defaultNormalized, 5e-7);
    // Setting a parameter to its normalised default gives back its default.
    EXPECT_NEAR(p.GetNonNormalized(p.GetNormalized(r.def)), r.def, 1e-12);
  }
  // The indexes just outside either end answer null.
  EXPECT_EQ(plug.GetParam(-1), nullptr);
  EXPECT_EQ(plug.GetParam(Tamsor::kNumParams), nullptr);
}

// The end of a range that switches its step off shows as words, for every value whose whole part is the end's,
// which is also where the step is off.
TEST(TamsorParameters, EndPositionsReadAsOff) {
  Tamsor plug;
  struct Case {
    int param;
    double v;
    const char* text;
  };
  // The whole part decides: 99.5 has whole part 99, not 100, and stays a number, while 0.9 has
  // whole part 0 and reads as off. Hold has no such word, so its 0 is printed as a number.
  const Case cases[] = {
      {Tamsor::kRange1, 100, "no limit"}, {Tamsor::kRange1, 99.5, "99.5"}, {Tamsor::kRange2, 12, "12.0"},
      {Tamsor::kHighPass1, 0, "off"},     {Tamsor::kHighPass1, 0.9, "off"},  {Tamsor::kHighPass2, 80, "80"},
      {Tamsor::kLowPass1, 20000, "off"},  {Tamsor::kLowPass2, 19999, "19999"}, {Tamsor::kHold1, 0, "0.0"},
      {Tamsor::kListen, 1, "on"},         {Tamsor::kLookahead, 2.5, "2.50"},
  };
  for (const Case& c : cases) EXPECT_EQ(Display(*plug.GetParam(c.param), c.v), c.text) << c.param << " at " << c.v;
}

TEST(TamsorParameters, NormalisedToPlain) {
  Tamsor plug;
  struct Case {
    int param;
    double n, v;
  };
  // The rule is min + (max - min) * n ^ shape. RMS has shape 2 and starts at 0, so 0.5 gives 100 *
  // 0.25 = 25; threshold has shape 1, so 0.5 gives -40 + 40 * 0.5 = -20. NaN ends at the minimum.
  const Case cases[] = {
      {Tamsor::kAttack1, 0.5, 25.75},     // 1 + 99 * 0.25
      {Tamsor::kThreshold1, 0.5, -20.0},  // shape 1
      {Tamsor::kRms1, 0.5, 25.0},
      {Tamsor::kSidechain, 0.7, 1.0},     // blank: rounded to its step
      {Tamsor::kSidechain, 0.49, 0.0},
      {Tamsor::kMiddleSide, 0.5, 1.0},    // switches round half up
      {Tamsor::kMiddleSide, 0.49, 0.0},
      {Tamsor::kColor1, 0.123, -0.377},   // continuous: not rounded to the step
      {Tamsor::kDryWet, 1.0, 1.0},
      {Tamsor::kDryWet, -0.2, 0.0},       // outside [0, 1]: the nearer end
      {Tamsor::kDryWet, 1.5, 1.0},
      {Tamsor::kDryWet, std::nan(""), 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.param << " n=" << c.n);
    EXPECT_NEAR(plug.GetParam(c.param)->GetNonNormalized(c.n), c.v, 1e-12);
  }
  IParam& rms = *plug.GetParam(Tamsor::kRms1);
  EXPECT_DOUBLE_EQ(rms.GetNormalized(25.0), 0.5);
  // Without the clamp to -40 the result would be (-50 + 40) / 40 = -0.25, outside the normalised
  // range.
  EXPECT_EQ(plug.GetParam(Tamsor::kThreshold1)->GetNormalized(-50.0), 0.0);  // clamped first
  rms.SetNormalized(0.5);
  EXPECT_DOUBLE_EQ(rms.Value(), 25.0);
}

TEST(TamsorParameters, DisplayTexts) {
  Tamsor plug;
  struct Case {
    int param;
    double v;
    const char* text;
  };
  // The number of decimals comes from the parameter, so -12.34 dB is cut to one decimal. A switch
  // text is picked by truncation: 0.7 reads as off, although a normalised 0.7 would set the switch
  // on.
  const Case cases[] = {
      {Tamsor::kDryWet, 1.0, "1.00"},       {Tamsor::kRatio1, 2.0, "2.0"},
      {Tamsor::kLink, 0.0, "off"},          {Tamsor::kEnable1, 1.0, "on"},
      {Tamsor::kSidechain, 1.0, "1"},       {Tamsor::kSidechain, 0.5, "0"},
      {Tamsor::kThreshold2, -12.34, "-12.3"}, {Tamsor::kRms1, 10.0, "10.0"},
      {Tamsor::kColor1, -0.5, "-0.50"},     {Tamsor::kMakeup2, 6.0, "6.0"},
      {Tamsor::kMiddleSide, 0.7, "off"},    // the text of (int)v
  };
  for (const Case& c : cases) EXPECT_EQ(Display(*plug.GetParam(c.param), c.v), c.text) << c.param << " " << c.v;
}

// A base with a recording hook, to see what restoring does through IPlugBase alone.
class RecordingPlug : public IPlugBase {
 public:
  // Three parameters and two preset slots. The ranges differ so that one restored list can fall
  // below the minimum of both level (-10) and time (1).
  RecordingPlug() : IPlugBase(3, "2-2 4-2", 2) {
    GetParam(0)->InitBool("switch", false);
    GetParam(1)->InitDouble("level", 0.0, -10.0, 10.0, 0.1);
    GetParam(2)->InitDouble("time", 5.0, 1.0, 100.0, 0.1);
  }
  // Notes the value of the last parameter at each call. If storing and notifying were interleaved,
  // the calls for 0 and 1 would still see its old value.
  void ParameterChanged(int idx) override {
    changed.push_back(idx);
    valuesSeen.push_back(GetParam(2)->Value());
  }
  // Grows over all restores and presets, so a test that wants only the latest calls must clear it
  // first.
  std::vector<int> changed;
  std::vector<double> valuesSeen;
};

// Packs the values back to back with no header, so value i begins at byte 8 * i.
StateChunk Chunk(std::initializer_list<double> values) {
  StateChunk c;
  for (double v : values) c.AppendDouble(v);
  return c;
}

TEST(IPlugBaseState, SerializeWritesLittleEndianDoublesInIndexOrder) {
  Tamsor plug;
  // The default here is 0, whose bytes are all alike; 1 gives a pattern in which the byte order
  // shows.
  plug.GetParam(0)->Set(1.0);
  StateChunk chunk;
  ASSERT_TRUE(plug.SerializeParams(chunk));
  ASSERT_EQ(chunk.Size(), 8 * Tamsor::kNumParams);
  const uint8_t one[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  EXPECT_EQ(std::memcmp(chunk.bytes.data(), one, 8), 0);
  for (int i = 0; i < Tamsor::kNumParams; ++i) {
    double v;
    ASSERT_TRUE(chunk.ReadDouble(8 * i, v));
    EXPECT_EQ(v, plug.GetParam(i)->Value());
  }
  double v;
  // Eight bytes from this offset would run one byte past the end, so the read is refused.
  EXPECT_FALSE(chunk.ReadDouble(chunk.Size() - 7, v));
  // Taken before the append, which makes the chunk longer.
  const int end = chunk.Size();
  chunk.AppendInt32(-2);
  int32_t w;
  ASSERT_TRUE(chunk.ReadInt32(end, w));
  EXPECT_EQ(w, -2);
  // The low byte of -2 comes first.
  EXPECT_EQ(chunk.bytes[end], 0xFE);
}

TEST(IPlugBaseState, UnserializeClampsStoresThenNotifiesInOrder) {
  RecordingPlug plug;
  StateChunk chunk;
  chunk.AppendInt32(0);  // a leading word the reader skips with startPos
  for (double v : {1.0, -50.0, 0.5}) chunk.AppendDouble(v);
  // The answer is the offset after the last byte read: 4 + 3 * 8 = 28.
  EXPECT_EQ(plug.UnserializeParams(chunk, 4), 28);
  EXPECT_EQ(plug.GetParam(0)->Value(), 1.0);
  EXPECT_EQ(plug.GetParam(1)->Value(), -10.0);  // clamped
  // 0.5 lies below the minimum of 1.
  EXPECT_EQ(plug.GetParam(2)->Value(), 1.0);
  EXPECT_EQ(plug.changed, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(plug.valuesSeen, (std::vector<double>{1.0, 1.0, 1.0}));  // all stored before the first call

  // No rounding on restore: a switch keeps 0.5 when restored, unlike a normalised set.
  plug.UnserializeParams(Chunk({0.5, 3.25, 7.77}), 0);
  EXPECT_EQ(plug.GetParam(0)->Value(), 0.5);
  // 7.77 is not a multiple of the 0.1 step and is kept as it is.
  EXPECT_EQ(plug.GetParam(2)->Value(), 7.77);
}

TEST(IPlugBaseState, UnserializeOfShortOrBadDataKeepsWhatItCannotRead) {
  RecordingPlug plug;
  // Gives the parameters known values other than their defaults, so that a kept value can be told
  // from a reset one.
  plug.UnserializeParams(Chunk({1.0, 2.0, 3.0}), 0);
  plug.changed.clear();
  StateChunk shortChunk = Chunk({0.0});
  shortChunk.bytes.resize(12);  // one value and half of the next
  // A chunk that ends early answers -1, yet the value read before the end has been stored.
  EXPECT_EQ(plug.UnserializeParams(shortChunk, 0), -1);
  EXPECT_EQ(plug.GetParam(0)->Value(), 0.0);
  EXPECT_EQ(plug.GetParam(1)->Value(), 2.0);
  EXPECT_EQ(plug.GetParam(2)->Value(), 3.0);
  EXPECT_EQ(plug.changed, (std::vector<int>{0, 1, 2}));  // every hook still runs

  // The NaN still takes up its eight bytes: the answer is 24 and the value after it is read from
  // the right place.
  EXPECT_EQ(plug.UnserializeParams(Chunk({1.0, std::nan(""), 4.0}), 0), 24);
  EXPECT_EQ(plug.GetParam(1)->Value(), 2.0);  // NaN keeps the current value
  EXPECT_EQ(plug.GetParam(2)->Value(), 4.0);
}

TEST(IPlugBaseState, StateRoundTripOfTamsor) {
  Tamsor a;
  const Settings s;
  StateChunk in;
  for (double v : s.Values()) in.AppendDouble(v);
  a.UnserializeParams(in, 0);
  a.GetParam(Tamsor::kSidechain)->Set(0.5);  // not a host parameter, stored all the same
  StateChunk saved;
  a.SerializeParams(saved);
  // Starts from its defaults, so values equal to those of the first instance must come from the
  // chunk.
  Tamsor b;
  EXPECT_EQ(b.UnserializeParams(saved, 0), 8 * Tamsor::kNumParams);
  for (int i = 0; i < Tamsor::kNumParams; ++i) EXPECT_EQ(b.GetParam(i)->Value(), a.GetParam(i)->Value()) << i;
}

TEST(IPlugBasePresets, SlotsAreEmptyUntilMade) {
  RecordingPlug plug;
  EXPECT_EQ(plug.NPresets(), 2);
  // An unmade slot is named empty, while an index outside the slots answers an empty string.
  EXPECT_STREQ(plug.GetPresetName(0), "empty");
  EXPECT_STREQ(plug.GetPresetName(2), "");
  EXPECT_FALSE(plug.ApplyPreset(0));  // never made
  EXPECT_TRUE(plug.changed.empty());
  // A preset needs one value for each parameter. The refusal uses up no slot, as the next two
  // calls fill both.
  EXPECT_FALSE(plug.MakePreset("too short", {1.0, 2.0}));
  EXPECT_TRUE(plug.MakePreset("first", {1.0, 20.0, 0.5}));  // clamped when applied, not when made
  EXPECT_TRUE(plug.MakePreset("second", {0.0, -3.0, 50.0}));
  EXPECT_FALSE(plug.MakePreset("third", {0.0, 0.0, 1.0}));  // no free slot
  EXPECT_STREQ(plug.GetPresetName(1), "second");
  EXPECT_TRUE(plug.ApplyPreset(0));
  EXPECT_EQ(plug.GetParam(1)->Value(), 10.0);
  EXPECT_EQ(plug.GetParam(2)->Value(), 1.0);
  EXPECT_EQ(plug.changed, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(plug.ApplyPreset(1));
  // Copied after two applied presets, so it holds the indexes 0, 1, 2 twice.
  const std::vector<int> changed = plug.changed;
  EXPECT_FALSE(plug.ApplyPreset(2));
  EXPECT_FALSE(plug.ApplyPreset(-1));
  EXPECT_EQ(plug.changed, changed);  // a refused preset runs no hook
  EXPECT_EQ(plug.GetParam(1)->Value(), -3.0);
}

TEST(TamsorPresets, FactoryPresetValues) {
  const char* names[] = {"Serial compression", "Middle/side compression", "Parallel compression"};
  // Parameters 0-3, then 4-12 (repeated for 13-21), then 22 and 23.
  const double switches[3][4] = {{0, 0, 1, 1}, {1, 0, 1, 1}, {0, 0, 0, 0}};
  // In index order from RMS to makeup, the same for both channels.
  const double channel[9] = {10, 10, 10, 0, 2, -2, 0, 0.1, 0};
  const double tail[3][2] = {{0, 0}, {0, 0}, {0.5, 0}};
  TamsorProbe plug;
  ASSERT_EQ(plug.NPresets(), 3);
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    EXPECT_STREQ(plug.GetPresetName(p), names[p]);
    // Moves dry/wet away from 0 before each preset, so that the 0 checked below must come from the
    // preset and not from the round before.
    plug.SetValue(Tamsor::kDryWet, 0.6);
    ASSERT_TRUE(plug.ApplyPreset(p));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(plug.GetParam(i)->Value(), switches[p][i]) << i;
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(plug.GetParam(Tamsor::kRms1 + i)->Value(), channel[i]) << i;
      EXPECT_EQ(plug.GetParam(Tamsor::kRms2 + i)->Value(), channel[i]) << i;
    }
    EXPECT_EQ(plug.GetParam(Tamsor::kSidechain)->Value(), tail[p][0]);
    EXPECT_EQ(plug.GetParam(Tamsor::kDryWet)->Value(), tail[p][1]);
    // The values reached the filters.
    EXPECT_EQ(plug.dryWetFilter.get_dry_wet(), 0.0);
    // Only the third preset stores 0.5, which counts as on.
    EXPECT_EQ(plug.sidechainEnabled, p == 2);
    EXPECT_EQ(plug.expanderFilter2.get_ratio(), 2.0);
  }
  EXPECT_FALSE(plug.ApplyPreset(3));
  // The refused preset leaves the values of the last one applied.
  EXPECT_EQ(plug.GetParam(Tamsor::kSidechain)->Value(), tail[2][0]);
}

// Every preset leaves dry/wet at 0: the output is the input, whatever the wiring it selects.
TEST(TamsorPresets, PresetsStartUnprocessed) {
  for (int p = 0; p < 3; ++p) {
    TamsorProbe plug;
    plug.Prime(256);
    ASSERT_TRUE(plug.ApplyPreset(p));
    // Connected so that the third preset, which switches the side-chain on, has its key inputs
    // present.
    plug.InChannels()[2].connected = plug.InChannels()[3].connected = true;
    Signal sig = MakeSignal(1024, 20);
    RunBlocks(plug, sig, {256});
    // Exact equality, with no tolerance for rounding.
    EXPECT_EQ(sig.out[0], sig.in[0]) << p;
    EXPECT_EQ(sig.out[1], sig.in[1]) << p;
  }
}

TEST(IPlugBaseChannels, LegalIOAndConnections) {
  Tamsor plug;
  EXPECT_EQ(plug.NInChannels(), 4);
  EXPECT_EQ(plug.NOutChannels(), 2);
  struct Case {
    int in, out;
    bool legal;
  };
  // A count of -1 leaves that side open, and the other must still fit a layout: 4 and -1 is legal
  // through 4-2, but no layout has 3 inputs.
  const Case cases[] = {{2, 2, true}, {4, 2, true}, {1, 1, false}, {6, 2, false}, {4, 4, false},
                        {-1, 2, true}, {4, -1, true}, {3, -1, false}, {-1, -1, true}};
  for (const Case& c : cases) EXPECT_EQ(plug.LegalIO(c.in, c.out), c.legal) << c.in << "-" << c.out;
  // Covers the four inputs, unconnected at first, and one index beyond each end, which also
  // answers false.
  for (int i = -1; i <= 4; ++i) EXPECT_FALSE(plug.IsInputConnected(i));
  plug.InChannels()[3].connected = true;
  plug.OutChannels()[1].connected = true;
  EXPECT_TRUE(plug.IsInputConnected(3));
  EXPECT_TRUE(plug.IsOutputConnected(1));
  EXPECT_FALSE(plug.IsOutputConnected(2));
  EXPECT_EQ(plug.SampleRate(), 44100.0);
  // Zero, NaN and negative rates are refused and the rate in force stays.
  EXPECT_FALSE(plug.SetSampleRate(0.0));
  EXPECT_FALSE(plug.SetSampleRate(std::nan("")));
  EXPECT_FALSE(plug.SetSampleRate(-48000.0));
  EXPECT_EQ(plug.SampleRate(), 44100.0);
  EXPECT_TRUE(plug.SetSampleRate(96000.0));
  EXPECT_EQ(plug.SampleRate(), 96000.0);
}

}  // namespace
