/*
 * Runs a two-channel expander as a graph of filters, and sets up the parameters and editor that
 * drive it. Tables of parameter and control rows become live parameters and controls through
 * helpers that the processor and the editor-only model share. Parameter changes set values in the
 * filters; those that alter the signal path go through Rewire, which reconnects the graph and then
 * tells the meters where to read. ResetDsp has to prepare storage, rate and wiring before
 * ProcessBlock hands over the host's buffers, pulls the graph through its sink and, with meters
 * on, publishes one record for the block.
 */
#include "plugin/Tamsor.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>
#include <memory>
#include <mutex>

#include "dsp/tools/Kernels.h"
#include "plugin/gui/IControl.h"
#include "plugin/gui/IGraphics.h"
#include "plugin/gui/IKnobMultiControlText.h"
#include "plugin/gui/IMeterStrip.h"
#include "plugin/gui/MeterStripLayout.h"

namespace {

constexpr int kTableSize = 131072;
constexpr int kTableResolution = 1024;

// One parameter as InitParams reads it. Boolean rows use just the name and the default; the
// presets take the default again for the parameters that their lists leave out.
struct ParamRow {
  IParam::EParamType type;
  const char* name;
  double def, min, max, step;
  const char* label;
  // Passed to SetShape unless it is 1, which leaves the parameter as InitDouble made it.
  double shape;
  const char* endText = "";  // at the end of the range that switches the step off
};

constexpr double kOn = 1.0, kOff = 0.0;
// End positions that switch a step off: as displayed, a value is off when its whole part is the end's.
constexpr double kNoRangeLimit = 100;
// Serves as the low-pass row's maximum and default and as LowPassOn's limit, so that the top of
// the knob and the off state cannot drift apart.
constexpr double kLowPassOff = 20000;
constexpr double kMaxHighPass = 5000;

// Index order. kTypeNone leaves the parameter blank (22: the side-chain switch, never initialised).
const ParamRow kParams[Tamsor::kNumParams] = {
    {IParam::kTypeBool, "Middle/Side processing", kOff, 0, 1, 1, "", 1},
    {IParam::kTypeBool, "Link channels", kOff, 0, 1, 1, "", 1},
    {IParam::kTypeBool, "Enable Channel 1", kOn, 0, 1, 1, "", 1},
    {IParam::kTypeBool, "Enable Channel 2", kOn, 0, 1, 1, "", 1},
    {IParam::kTypeDouble, "RMS ch1", 10, 0, 100, 0.1, "ms", 2},
    {IParam::kTypeDouble, "Attack ch1", 10, 1, 100, 0.1, "ms", 2},
    {IParam::kTypeDouble, "Release ch1", 10, 1, 100, 0.1, "ms", 2},
    {IParam::kTypeDouble, "Threshold ch1", 0, -40, 0, 0.1, "dB", 1},
    {IParam::kTypeDouble, "Ratio ch1", 2, 0.1, 100, 0.1, "-", 2},
    {IParam::kTypeDouble, "Softness ch1", -2, -4, 0, 0.1, "-", 2},
    {IParam::kTypeDouble, "Color ch1", 0, -0.5, 0.5, 0.01, "-", 1},
    {IParam::kTypeDouble, "Quality ch1", 0.1, 0.01, 0.2, 0.01, "-", 1},
    {IParam::kTypeDouble, "Makeup Gain ch1", 0, 0, 40, 0.1, "-", 2},
    {IParam::kTypeDouble, "RMS ch2", 10, 1, 100, 0.1, "ms", 2},
    {IParam::kTypeDouble, "Attack ch2", 10, 1, 100, 0.1, "ms", 2},
    {IParam::kTypeDouble, "Release ch2", 10, 1, 100, 0.1, "ms", 2},
    {IParam::kTypeDouble, "Threshold ch2", 0, -40, 0, 0.1, "dB", 1},
    {IParam::kTypeDouble, "Ratio ch2", 2, 0.1, 100, 0.1, "-", 2},
    {IParam::kTypeDouble, "Softness ch2", -2, -4, 0, 0.1, "-", 2},
    {IParam::kTypeDouble, "Color ch2", 0, -0.5, 0.5, 0.01, "-", 1},
    {IParam::kTypeDouble, "Quality ch2", 0.1, 0.01, 0.2, 0.01, "-", 1},
    {IParam::kTypeDouble, "Makeup Gain ch2", 0, 0, 40, 0.1, "-", 2},
    {IParam::kTypeNone, "", 0, 0, 1, 1, "", 1},
    {IParam::kTypeDouble, "Dry/Wet", 1, 0, 1, 0.01, "-", 1},
    {IParam::kTypeDouble, "Range ch1", kNoRangeLimit, 0, kNoRangeLimit, 0.1, "dB", 1, "no limit"},
    {IParam::kTypeDouble, "Hold ch1", 0, 0, 500, 0.1, "ms", 2},
    {IParam::kTypeDouble, "Side-chain High-pass ch1", 0, 0, kMaxHighPass, 1, "Hz", 3, "off"},
    {IParam::kTypeDouble, "Side-chain Low-pass ch1", kLowPassOff, 20, kLowPassOff, 1, "Hz", 3, "off"},
    {IParam::kTypeDouble, "Range ch2", kNoRangeLimit, 0, kNoRangeLimit, 0.1, "dB", 1, "no limit"},
    {IParam::kTypeDouble, "Hold ch2", 0, 0, 500, 0.1, "ms", 2},
    {IParam::kTypeDouble, "Side-chain High-pass ch2", 0, 0, kMaxHighPass, 1, "Hz", 3, "off"},
    {IParam::kTypeDouble, "Side-chain Low-pass ch2", kLowPassOff, 20, kLowPassOff, 1, "Hz", 3, "off"},
    {IParam::kTypeBool, "Side-chain Listen", kOff, 0, 1, 1, "", 1},
    {IParam::kTypeDouble, "Lookahead", 0, 0, Tamsor::kMaxLookaheadMs, 0.01, "ms", 1},
};

// Editor images: resource ID, embedded file, frames.
struct ImageRow {
  int id;
  const char* name;
  int frames;
};
// Indexes both kImages and the bitmaps BuildEditor loads from it: a new image needs its enumerator
// and its row at the same position, with kNumImages kept last.
enum Image { kBackgroundImage, kKnobImage, kBipolarKnobImage, kSwitchImage, kStripImage, kRowKnobImage, kNumImages };
const ImageRow kImages[kNumImages] = {
    {101, "resources/img/metal.png", 1},
    {102, "resources/img/uni-small.png", 20},
    {103, "resources/img/bi-small.png", 19},
    {104, "resources/img/switch2-small.png", 2},
    {105, "resources/img/strip.png", 1},
    {106, "resources/img/uni-row.png", 20},
};
static_assert(Tamsor::kEditorHeight == strip::kTop + strip::kHeight, "the strip fills the editor below the panel");

enum class Kind { kBackground, kKnobText, kKnob, kSwitch };

// One control of the editor. BuildEditor attaches the rows in table order, so moving a row changes
// the drawing order and the control's index.
struct ControlRow {
  Kind kind;
  // -1 for a control without a parameter.
  int param;
  IRECT rect;  // knob + text: the whole rectangle; other kinds: only the top-left corner counts
  Image image;
  // Read for kKnobText alone; MakeControl ignores it for the other kinds.
  const char* unit;
};

// Drawing order.
const ControlRow kControls[] = {
    {Kind::kBackground, -1, {0, 0, 1261, 280}, kBackgroundImage, ""},
    {Kind::kKnobText, Tamsor::kRms1, {233, 40, 311, 139}, kKnobImage, "ms"},
    {Kind::kKnobText, Tamsor::kAttack1, {336, 40, 414, 139}, kKnobImage, "ms"},
    {Kind::kKnobText, Tamsor::kRelease1, {439, 40, 517, 139}, kKnobImage, "ms"},
    {Kind::kKnobText, Tamsor::kThreshold1, {542, 40, 620, 139}, kKnobImage, "dB"},
    {Kind::kKnobText, Tamsor::kRatio1, {645, 40, 723, 139}, kKnobImage, ""},
    {Kind::kKnob, Tamsor::kSoftness1, {748, 40, 826, 118}, kKnobImage, ""},
    {Kind::kKnob, Tamsor::kColor1, {851, 40, 929, 118}, kBipolarKnobImage, ""},
    {Kind::kKnob, Tamsor::kQuality1, {954, 40, 1032, 118}, kKnobImage, ""},
    {Kind::kKnobText, Tamsor::kMakeup1, {1057, 40, 1135, 139}, kKnobImage, "dB"},
    {Kind::kKnobText, Tamsor::kRms2, {233, 160, 311, 259}, kKnobImage, "ms"},
    {Kind::kKnobText, Tamsor::kAttack2, {336, 160, 414, 259}, kKnobImage, "ms"},
    {Kind::kKnobText, Tamsor::kRelease2, {439, 160, 517, 259}, kKnobImage, "ms"},
    {Kind::kKnobText, Tamsor::kThreshold2, {542, 160, 620, 259}, kKnobImage, "dB"},
    {Kind::kKnobText, Tamsor::kRatio2, {645, 160, 723, 259}, kKnobImage, ""},
    {Kind::kKnob, Tamsor::kSoftness2, {748, 160, 826, 238}, kKnobImage, ""},
    {Kind::kKnob, Tamsor::kColor2, {851, 160, 929, 238}, kBipolarKnobImage, ""},
    {Kind::kKnob, Tamsor::kQuality2, {954, 160, 1032, 238}, kKnobImage, ""},
    {Kind::kKnobText, Tamsor::kMakeup2, {1057, 160, 1135, 259}, kKnobImage, "dB"},
    {Kind::kKnob, Tamsor::kDryWet, {1160, 160, 1238, 238}, kBipolarKnobImage, ""},
    {Kind::kSwitch, Tamsor::kMiddleSide, {40, 82, 87, 95}, kSwitchImage, ""},
    {Kind::kSwitch, Tamsor::kLink, {40, 202, 87, 215}, kSwitchImage, ""},
    {Kind::kSwitch, Tamsor::kEnable1, {143, 82, 190, 95}, kSwitchImage, ""},
    {Kind::kSwitch, Tamsor::kEnable2, {143, 202, 190, 215}, kSwitchImage, ""},
    {Kind::kSwitch, Tamsor::kSidechain, {1173, 82, 1220, 95}, kSwitchImage, ""},
};

// The strip's row of controls, after the meters.
const ControlRow kRowControls[] = {
    {Kind::kKnobText, Tamsor::kRange1, strip::RowKnob(0, strip::kRangeKnob), kRowKnobImage, "dB"},
    {Kind::kKnobText, Tamsor::kHold1, strip::RowKnob(0, strip::kHoldKnob), kRowKnobImage, "ms"},
    {Kind::kKnobText, Tamsor::kHighPass1, strip::RowKnob(0, strip::kHighPassKnob), kRowKnobImage, "Hz"},
    {Kind::kKnobText, Tamsor::kLowPass1, strip::RowKnob(0, strip::kLowPassKnob), kRowKnobImage, "Hz"},
    {Kind::kKnobText, Tamsor::kRange2, strip::RowKnob(1, strip::kRangeKnob), kRowKnobImage, "dB"},
    {Kind::kKnobText, Tamsor::kHold2, strip::RowKnob(1, strip::kHoldKnob), kRowKnobImage, "ms"},
    {Kind::kKnobText, Tamsor::kHighPass2, strip::RowKnob(1, strip::kHighPassKnob), kRowKnobImage, "Hz"},
    {Kind::kKnobText, Tamsor::kLowPass2, strip::RowKnob(1, strip::kLowPassKnob), kRowKnobImage, "Hz"},
    {Kind::kSwitch, Tamsor::kListen, strip::kListenSwitch, kSwitchImage, ""},
    {Kind::kKnobText, Tamsor::kLookahead, strip::kLookaheadKnob, kRowKnobImage, "ms"},
};
// BuildEditor stores these controls at the parameter's distance from kRange2: 28 to 31 become 0 to
// 3. Another parameter inside that span would be written past the array's end.
static_assert(Tamsor::kLowPass2 - Tamsor::kRange2 + 1 == 4, "channel 2's later controls fill channel2LaterControls");

IText ValueTextStyle() {
  IText text;
  text.font = "Verdana";
  text.size = 10;
  text.bold = true;
  text.color = {255, 255, 255, 255};
  text.align = IText::kAlignCenter;
  text.entryBackground = {255, 255, 255, 255};
  text.entryText = {255, 0, 0, 0};
  return text;
}

// Entries of channel2Controls that "Link channels" grays: attack, release, threshold, ratio,
// softness, makeup. RMS ch2 keeps feeding the linked sum; color and quality of channel 2 stay
// active although the linked path does not use them. Channel 2's later controls all gray: linked, it takes
// channel 1's range, hold and filters.
constexpr int kLinkedControls[] = {1, 2, 3, 4, 5, 8};

// Power memory of an RMS time ms at fs; 0 ms means plain squares.
double SmoothingFactor(double ms, double fs) { return ms == 0.0 ? 0.0 : std::exp(-1000.0 / (fs * ms)); }

// Attack/release factor of a time ms at fs. Kept in this form, not SmoothingFactor's, because stored
// projects have always been rendered with it (the last bits differ).
double TimeFactor(double ms, double fs) { return std::exp(-1.0 / (ms * 0.001 * fs)); }

// Shared by Tamsor and TamsorEditorModel.
void InitParams(IPlugBase& plug) {
  for (int i = 0; i < Tamsor::kNumParams; ++i) {
    const ParamRow& p = kParams[i];
    // A kTypeNone row matches neither branch, so its parameter is left untouched.
    if (p.type == IParam::kTypeBool) {
      plug.GetParam(i)->InitBool(p.name, p.def >= 0.5);
    } else if (p.type == IParam::kTypeDouble) {
      plug.GetParam(i)->InitDouble(p.name, p.def, p.min, p.max, p.step, p.label);
      if (p.shape != 1.0) plug.GetParam(i)->SetShape(p.shape);
      // The text is tied to the default value, so a row with an end text needs its default at the
      // end that switches the step off: 100 dB for the range, 0 Hz for the high-pass, 20000 Hz for
      // the low-pass.
      if (*p.endText) plug.GetParam(i)->SetEndText(p.def, p.endText);
    }
  }
}

// The controls that linking may gray, as plain pointers that own nothing. Each is found at its
// parameter's distance from kRms2 or kRange2: the threshold of channel 2, parameter 16, is at 16 -
// 13 = 3, the number kLinkedControls uses for it.
struct EditorControls {
  std::array<IControl*, 9> channel2{};
  std::array<IControl*, 4> laterChannel2{};
};

// Returns a new control that nobody owns yet; BuildEditor attaches it to the graphics at once.
IControl* MakeControl(IPlugBase& plug, const ControlRow& c, const IBitmap& bitmap, const IText& text) {
  switch (c.kind) {
    case Kind::kBackground: return new IBitmapControl(&plug, c.rect.L, c.rect.T, c.param, bitmap);
    case Kind::kKnobText: return new IKnobMultiControlText(&plug, c.rect, c.param, bitmap, text, c.unit);
    case Kind::kKnob: return new IKnobMultiControl(&plug, c.rect.L, c.rect.T, c.param, bitmap);
    case Kind::kSwitch: return new ISwitchControl(&plug, c.rect.L, c.rect.T, c.param, bitmap);
  }
  // Reached just for a value outside the enumerators, since every kind returns above.
  return nullptr;
}

// Answers the controls of parameters 13 to 21 and of channel 2's later ones, each in parameter order.
EditorControls BuildEditor(IPlugBase& plug) {
  EditorControls controls;
  // Owned at once, so that a throw part-way leaves nothing behind.
  auto graphics = std::make_unique<IGraphics>(&plug, Tamsor::kEditorWidth, Tamsor::kEditorHeight);
  // Loaded once and handed to each control that shows the image, so the rows share bitmaps by
  // index.
  IBitmap bitmaps[kNumImages];
  for (int i = 0; i < kNumImages; ++i) bitmaps[i] = graphics->LoadIBitmap(kImages[i].id, kImages[i].name, kImages[i].frames);
  const IText text = ValueTextStyle();
  for (const ControlRow& c : kControls) {
    IControl* control = MakeControl(plug, c, bitmaps[c.image], text);
    graphics->AttachControl(control);
    // The background's -1 fails this test. The table has a row for each of the nine parameters,
    // which has to stay so: GrayLinkedControls uses the stored pointers without a null check.
    if (c.param >= Tamsor::kRms2 && c.param <= Tamsor::kMakeup2) controls.channel2[c.param - Tamsor::kRms2] = control;
  }
  // The meter strip, after the panel's controls so that their indices stay.
  graphics->AttachControl(new IBitmapControl(&plug, 0, strip::kTop, -1, bitmaps[kStripImage]));
  const int enables[2] = {Tamsor::kEnable1, Tamsor::kEnable2};
  // One feed goes to the bars, the curve and the history, so that they draw from the same
  // readings.
  auto feed = std::make_shared<IMeterFeed>(&plug, enables, Tamsor::kLink);
  for (int ch = 0; ch < 2; ++ch)
    for (int bar = 0; bar < strip::kNumBars; ++bar)
      graphics->AttachControl(new IMeterBarControl(&plug, feed, ch, static_cast<strip::Bar>(bar)));
  graphics->AttachControl(new ICurveControl(&plug, feed));
  graphics->AttachControl(new IHistoryControl(&plug, feed));
  for (const ControlRow& c : kRowControls) {
    IControl* control = MakeControl(plug, c, bitmaps[c.image], text);
    graphics->AttachControl(control);
    // The listen switch and the lookahead knob lie outside the range and are not collected, so
    // linking leaves them active. The four that are collected must all have a row, for the same
    // reason as above.
    if (c.param >= Tamsor::kRange2 && c.param <= Tamsor::kLowPass2) controls.laterChannel2[c.param - Tamsor::kRange2] = control;
  }
  // The unique_ptr lets go here and the plug-in takes over; the pointers returned below refer to
  // controls inside those graphics.
  plug.AttachGraphics(graphics.release());
  return controls;
}

// The expander's static curve from the parameters as they stand, so that an editor without the processing (the
// model of an LV2 UI) draws the same curve as the plug-in applies.
double CurveGain(const IPlugBase& plug, int channel, double power) {
  // Reads a channel's value through channel 1's index. The two sets have the same order nine
  // places apart, so the threshold, 7 for channel 1, is 7 + 13 - 4 = 16 for channel 2. Linking is
  // not looked at here: a linked channel 2 is still answered from its own knobs.
  auto value = [&](int ch1) { return plug.GetParam(channel == 0 ? ch1 : ch1 + Tamsor::kRms2 - Tamsor::kRms1)->Value(); };
  // The detector works on squares, hence the division by 10 and not 20: -20 dB gives a power of
  // 0.01.
  const double threshold = std::pow(10.0, value(Tamsor::kThreshold1) / 10.0);
  Brelt::GainShape shape;
  // The order is ratio, softness, color, quality. Softness is kept as an exponent, so -2 becomes
  // 0.01; ParameterChanged converts it the same way, and the drawn curve matches the sound only
  // while both agree.
  shape.values = {value(Tamsor::kRatio1), std::pow(10.0, value(Tamsor::kSoftness1)), value(Tamsor::kColor1),
                  value(Tamsor::kQuality1)};
  shape.count = 4;
  // A range limits the curve from below, as the gain floor after the follower does.
  const double range = plug.GetParam(channel == 0 ? Tamsor::kRange1 : Tamsor::kRange2)->Value();
  // A range of 60 dB gives a floor of 0.001 in amplitude. At the 100 dB end the floor is 0 and not
  // 0.00001, as RangeOn then leaves the floor filter out of the path.
  const double floor = range < kNoRangeLimit ? std::pow(10.0, -range / 20.0) : 0.0;
  // The curve takes the power relative to the threshold, so 1 means exactly at the threshold.
  return std::max(Brelt::GainColoredExpanderFilter::curve(power / threshold, shape), floor);
}

double CurveThresholdDb(const IPlugBase& plug, int channel) {
  return plug.GetParam(channel == 0 ? Tamsor::kThreshold1 : Tamsor::kThreshold2)->Value();
}

void GrayLinkedControls(const std::array<IControl*, 9>& channel2, const std::array<IControl*, 4>& later, bool linked) {
  for (int i : kLinkedControls) channel2[i]->GrayOut(linked);
  for (IControl* c : later) c->GrayOut(linked);
}

}  // namespace

Tamsor::Tamsor()
    : TamsorBase(kNumParams, "2-2 4-2", kNumPresets),
      inputFilter1(nullptr, 1, 0, false),
      inputFilter2(nullptr, 1, 0, false),
      detectorInputFilter1(nullptr, 1, 0, false),
      detectorInputFilter2(nullptr, 1, 0, false),
      middleSideScaleFilter(4),
      powerFilter1(1),
      powerFilter2(1),
      attackReleaseFilter1(1),
      attackReleaseFilter2(1),
      expanderFilter1(1, kTableSize, kTableResolution),
      expanderFilter2(1, kTableSize, kTableResolution),
      applyGainFilter(2),
      makeupFilter1(1),
      makeupFilter2(1),
      outputScaleFilter(2),
      dryWetFilter(2),
      outputFilter1(nullptr, 1, 0, false),
      outputFilter2(nullptr, 1, 0, false),
      highPassFilter1(1, Brelt::BiquadFilter::Type::highpass),
      lowPassFilter1(1, Brelt::BiquadFilter::Type::lowpass),
      highPassFilter2(1, Brelt::BiquadFilter::Type::highpass),
      lowPassFilter2(1, Brelt::BiquadFilter::Type::lowpass),
      holdFilter1(1),
      holdFilter2(1),
      rangeFilter1(1),
      rangeFilter2(1),
      lookaheadFilter(2) {
  // The parameters are set up before the controls that refer to them and before ResetDsp, which
  // reads their values to set the filters.
  InitParams(*this);
  const EditorControls controls = BuildEditor(*this);
  channel2Controls = controls.channel2;
  channel2LaterControls = controls.laterChannel2;
  MakePresets();
  // Middle and side are the sum and the difference times √½, and the way back applies the same
  // step. Left 1 and right 0 become 0.7071 and 0.7071, then 0.7071 × (0.7071 + 0.7071) = 1 and 0,
  // so the pair of conversions leaves the level alone.
  const double sqrtHalf = std::sqrt(0.5);
  middleSideScaleFilter.set_volume(sqrtHalf);
  outputScaleFilter.set_volume(sqrtHalf);
  // ProcessBlock runs the sink alone, which draws on the two outputs and through them on whatever
  // they are connected to. A filter with no path to an output is not computed.
  sinkFilter.add_filter(outputFilter1);
  sinkFilter.add_filter(outputFilter2);
  // Gives every filter its inputs before ResetDsp, whose Rewire changes just the connections that
  // depend on the settings.
  ConnectGraph();
  powerFilter1.set_memory(0);
  powerFilter2.set_memory(0);
  ResetDsp();
}

Tamsor::~Tamsor() = default;

void Tamsor::MakePresets() {
  // Parameters 13 to 21 repeat 4 to 12; the parameters after the record keep their defaults.
  const auto preset = [&](const char* name, std::vector<double> values) {
    // Fills the list up from the table's defaults, so that a parameter appended to kParams needs
    // no change in the presets below.
    for (int i = kNumRecordParams; i < kNumParams; ++i) values.push_back(kParams[i].def);
    MakePreset(name, values);
  };
  preset("Serial compression", {0, 0, 1, 1, 10, 10, 10, 0, 2, -2, 0, 0.1, 0, 10, 10, 10, 0, 2, -2, 0, 0.1, 0, 0, 0});
  preset("Middle/side compression", {1, 0, 1, 1, 10, 10, 10, 0, 2, -2, 0, 0.1, 0, 10, 10, 10, 0, 2, -2, 0, 0.1, 0, 0, 0});
  preset("Parallel compression", {0, 0, 0, 0, 10, 10, 10, 0, 2, -2, 0, 0.1, 0, 10, 10, 10, 0, 2, -2, 0, 0.1, 0, 0.5, 0});
}

// The plain stereo wiring with both channels on. Rewire later moves many of these connections, but
// those into the makeup filters, the two scale filters, the link sum and channel 2's expander are
// made here and nowhere else, so they have to hold in every mode.
void Tamsor::ConnectGraph() {
  powerFilter1.connect_input(0, detectorInputFilter1, 0);
  expanderFilter1.connect_input(0, powerFilter1, 0);
  attackReleaseFilter1.connect_input(0, expanderFilter1, 0);
  // The gain filter takes its inputs in pairs, the gain on the even port and the signal on the odd
  // one; pair 0/1 leaves on output 0 and pair 2/3 on output 1.
  applyGainFilter.connect_input(0, attackReleaseFilter1, 0);
  applyGainFilter.connect_input(1, inputFilter1, 0);
  makeupFilter1.connect_input(0, applyGainFilter, 0);
  // Paired likewise: the processed signal on the even port, the dry one on the odd port.
  dryWetFilter.connect_input(0, makeupFilter1, 0);
  dryWetFilter.connect_input(1, inputFilter1, 0);
  outputFilter1.connect_input(0, dryWetFilter, 0);

  powerFilter2.connect_input(0, detectorInputFilter2, 0);
  expanderFilter2.connect_input(0, powerFilter2, 0);
  attackReleaseFilter2.connect_input(0, expanderFilter2, 0);
  applyGainFilter.connect_input(2, attackReleaseFilter2, 0);
  applyGainFilter.connect_input(3, inputFilter2, 0);
  makeupFilter2.connect_input(0, applyGainFilter, 1);
  dryWetFilter.connect_input(2, makeupFilter2, 0);
  dryWetFilter.connect_input(3, inputFilter2, 0);
  outputFilter2.connect_input(0, dryWetFilter, 1);

  inputMiddleSideFilter.connect_input(0, inputFilter1, 0);
  inputMiddleSideFilter.connect_input(1, inputFilter2, 0);
  middleSideScaleFilter.connect_input(0, inputMiddleSideFilter, 0);
  middleSideScaleFilter.connect_input(1, inputMiddleSideFilter, 1);
  // One scale filter serves both conversions: ports 0 and 1 carry the main signal's middle and
  // side, ports 2 and 3 the detector's. Rewire relies on this when it picks port c or 2 + c.
  middleSideScaleFilter.connect_input(2, detectorMiddleSideFilter, 0);
  middleSideScaleFilter.connect_input(3, detectorMiddleSideFilter, 1);
  outputMiddleSideFilter.connect_input(0, makeupFilter1, 0);
  outputMiddleSideFilter.connect_input(1, makeupFilter2, 0);
  outputScaleFilter.connect_input(0, outputMiddleSideFilter, 0);
  outputScaleFilter.connect_input(1, outputMiddleSideFilter, 1);
  linkSumFilter.connect_input(0, powerFilter1, 0);
  linkSumFilter.connect_input(1, powerFilter2, 0);

  // The steps wired in only while engaged (Rewire); their own inputs never change.
  holdFilter1.connect_input(0, expanderFilter1, 0);
  holdFilter2.connect_input(0, expanderFilter2, 0);
  rangeFilter1.connect_input(0, attackReleaseFilter1, 0);
  rangeFilter2.connect_input(0, attackReleaseFilter2, 0);
  lowPassFilter1.connect_input(0, highPassFilter1, 0);
  lowPassFilter2.connect_input(0, highPassFilter2, 0);
  // The delay takes the main inputs and not the keys, so the detector hears a sound before the
  // delayed signal brings it.
  lookaheadFilter.connect_input(0, inputFilter1, 0);
  lookaheadFilter.connect_input(1, inputFilter2, 0);
}

// Makes the graph ready for the current block size and rate. Storage is reserved on each call,
// rate and parameter values are set when the rate has changed, and the filters' memories are
// cleared at the end in either case.
void Tamsor::ResetDsp() {
  std::lock_guard<IPluginLock> lock(PluginLock());
  const int rate = static_cast<int>(SampleRate());
  Brelt::BaseFilter* const filters[] = {
      &inputFilter1, &inputFilter2, &detectorInputFilter1, &detectorInputFilter2,
      &outputFilter1, &outputFilter2, &inputMiddleSideFilter, &detectorMiddleSideFilter,
      &middleSideScaleFilter, &outputMiddleSideFilter, &outputScaleFilter, &linkSumFilter,
      &powerFilter1, &attackReleaseFilter1, &expanderFilter1, &makeupFilter1,
      &powerFilter2, &attackReleaseFilter2, &expanderFilter2, &makeupFilter2,
      &applyGainFilter, &dryWetFilter, &highPassFilter1, &lowPassFilter1, &highPassFilter2, &lowPassFilter2,
      &holdFilter1, &holdFilter2, &rangeFilter1, &rangeFilter2, &lookaheadFilter, &sinkFilter};
  // Every filter, in every wiring, gets its storage here, so no block up to the maximum allocates.
  for (Brelt::BaseFilter* f : filters) f->reserve_storage(MaxBlockSize());
  // The sink remembers the rate last set. With the same rate this part is skipped: the parameter
  // values are already in the filters, because ParameterChanged puts them there.
  if (rate != sinkFilter.get_input_rate()) {
    for (Brelt::BaseFilter* f : filters) {
      f->set_input_rate(rate);
      f->set_output_rate(rate);
    }
    const double fs = rate;
    // The factor depends on the rate, so it is worked out anew here: 10 ms at 48000 Hz gives
    // exp(-1000 / 480000), about 0.9979, and 0 ms gives 0.
    powerFilter1.set_memory(SmoothingFactor(Value(kRms1), fs));
    powerFilter2.set_memory(SmoothingFactor(Value(kRms2), fs));
    for (int c = 0; c < 2; ++c) {
      SetTimes(c, fs);
      SetChannelControls(c, fs);
    }
    // Room for the longest lookahead at this rate, so that later changes allocate nothing.
    lookaheadFilter.set_max_delay(Samples(kMaxLookaheadMs, fs));
    // The maximum has to be set first, since the delay is held to it here.
    lookaheadFilter.set_delay(std::min(Samples(Value(kLookahead), fs), lookaheadFilter.get_max_delay()));
    // Comes after the delay is set, because EngagedSteps asks the lookahead filter for its delay
    // and counts the hold in samples of the new rate.
    Rewire();
  }
  // Clears what the detectors, followers, filters and delay remember, so that audio from before
  // the reset does not reach the next block.
  powerFilter1.reconfigure();
  powerFilter2.reconfigure();
  attackReleaseFilter1.reconfigure();
  attackReleaseFilter2.reconfigure();
  for (Brelt::BaseFilter* f : std::initializer_list<Brelt::BaseFilter*>{
           &highPassFilter1, &lowPassFilter1, &highPassFilter2, &lowPassFilter2, &holdFilter1, &holdFilter2,
           &lookaheadFilter})
    f->reconfigure();
}

// "Attack" is the time of the gain's rise (the expander opening), "Release" that of its fall.
void Tamsor::SetTimes(int c, double fs) {
  Brelt::AttackReleaseFilter& f = c == 0 ? attackReleaseFilter1 : attackReleaseFilter2;
  // 10 ms at 48000 Hz gives exp(-1 / 480), about 0.9979; a longer time brings the factor closer to
  // 1. The rate has to be passed in whole, as ResetDsp does, and a rate change needs both factors
  // again.
  f.set_attack(TimeFactor(Value(c == 0 ? kAttack1 : kAttack2), fs));
  f.set_release(TimeFactor(Value(c == 0 ? kRelease1 : kRelease2), fs));
}

// Rounds to the nearest sample, so a very short time can come out as none: 0.01 ms at 48000 Hz is
// 0.48 and gives 0, 0.02 ms is 0.96 and gives 1.
int64_t Tamsor::Samples(double ms, double fs) const { return std::llround(ms * 0.001 * fs); }

// Finds the parameter a channel obeys for range, hold and filters. Unlinked, channel 2's lie four
// places after channel 1's, so the hold, 25, becomes 29; linked, channel 2 gets 25 as well. The
// tests and setters below go through here, which keeps both channels alike while linked.
int Tamsor::ControlIndex(int c, int ch1Index) const {
  return c == 1 && !IsOn(kLink) ? ch1Index + (kRange2 - kRange1) : ch1Index;
}

// As the values are displayed: whole parts at the end of the range are "off" / "no limit".
bool Tamsor::HighPassOn(int c) const { return Value(ControlIndex(c, kHighPass1)) >= 1.0; }
bool Tamsor::LowPassOn(int c) const { return Value(ControlIndex(c, kLowPass1)) < kLowPassOff; }
bool Tamsor::RangeOn(int c) const { return Value(ControlIndex(c, kRange1)) < kNoRangeLimit; }
// Tests samples and not milliseconds, so a hold that rounds to zero samples leaves the filter out
// of the path.
bool Tamsor::HoldOn(int c) const { return Samples(Value(ControlIndex(c, kHold1)), SampleRate()) > 0; }

// Sets the four steps whether or not they are wired in, so that Rewire can engage one without
// setting it first. The high-pass is given at least 1 Hz, as its knob goes down to 0, where
// HighPassOn keeps it out. A range of 20 dB becomes a floor of 0.1.
void Tamsor::SetChannelControls(int c, double fs) {
  (c == 0 ? highPassFilter1 : highPassFilter2).set_cutoff(std::max(Value(ControlIndex(c, kHighPass1)), 1.0));
  (c == 0 ? lowPassFilter1 : lowPassFilter2).set_cutoff(Value(ControlIndex(c, kLowPass1)));
  (c == 0 ? holdFilter1 : holdFilter2).set_hold(Samples(Value(ControlIndex(c, kHold1)), fs));
  (c == 0 ? rangeFilter1 : rangeFilter2).set_floor(std::pow(10.0, -Value(ControlIndex(c, kRange1)) / 20.0));
}

int Tamsor::LatencySamples() const {
  const IParam* p = GetParam(kLookahead);
  // Uses the whole-number rate, as ResetDsp and the lookahead case of ParameterChanged do, so that
  // the latency reported and the delay set round alike: 1 ms at 48000 Hz is 48 samples.
  return static_cast<int>(Samples(p->Clamp(p->Value()), static_cast<int>(SampleRate())));
}

// Packs the optional steps into one number for comparison with wiredSteps. Bit 0 is the lookahead;
// high-pass, low-pass, hold and range take bits 1 to 4 for channel 1 and 5 to 8 for channel 2.
// Lookahead together with channel 2's hold gives 1 + 128 = 129.
int Tamsor::EngagedSteps() const {
  int steps = lookaheadFilter.get_delay() > 0;
  for (int c = 0; c < 2; ++c)
    steps |= (HighPassOn(c) << 1 | LowPassOn(c) << 2 | HoldOn(c) << 3 | RangeOn(c) << 4) << (4 * c);
  return steps;
}

// Connects the graph anew for the current modes and engaged steps. It can be called at any
// setting, since each connection that depends on one is made again on every call, whatever the
// wiring was before.
void Tamsor::Rewire() {
  const int was = wiredSteps;
  wiredSteps = EngagedSteps();
  // A step wired in again starts from silence, not from what it held when it was taken out (the delay
  // would play that audio back). None of these allocates.
  const int engaged = wiredSteps & ~was;
  if (engaged & 1) lookaheadFilter.reconfigure();
  // In the order of bits 1 to 3 of EngagedSteps, which the shift below depends on. The range is
  // not listed, so engaging it resets nothing.
  Brelt::BaseFilter* const stateful[2][3] = {{&highPassFilter1, &lowPassFilter1, &holdFilter1},
                                             {&highPassFilter2, &lowPassFilter2, &holdFilter2}};
  for (int c = 0; c < 2; ++c)
    for (int step = 0; step < 3; ++step)
      if (engaged >> (4 * c + 1 + step) & 1) stateful[c][step]->reconfigure();
  // Has to come before the next lines, which take middleSide from the wiring it fills in.
  WireMeters();
  TrackPeaks();
  const bool middleSide = meterWiring.middleSide;
  const bool listen = IsOn(kListen);
  const bool lookahead = lookaheadFilter.get_delay() > 0;
  // One output of a filter, as a source to connect from.
  struct Port {
    Brelt::BaseFilter* filter;
    int port;
  };
  // For each channel, the point its detector path, gain and main signal have reached so far. An
  // engaged step takes its input from that point and then becomes it; a step that is off changes
  // nothing.
  Port detector[2], gain[2], main[2];
  Brelt::BiquadFilter* const highPass[2] = {&highPassFilter1, &highPassFilter2};
  Brelt::BiquadFilter* const lowPass[2] = {&lowPassFilter1, &lowPassFilter2};
  Brelt::PowerFilter* const power[2] = {&powerFilter1, &powerFilter2};
  Brelt::InPointerFilter* const input[2] = {&inputFilter1, &inputFilter2};
  Brelt::AttackReleaseFilter* const attackRelease[2] = {&attackReleaseFilter1, &attackReleaseFilter2};
  Brelt::GainColoredExpanderFilter* const expander[2] = {&expanderFilter1, &expanderFilter2};
  Brelt::VolumeFilter* const makeup[2] = {&makeupFilter1, &makeupFilter2};
  Brelt::OutPointerFilter* const output[2] = {&outputFilter1, &outputFilter2};
  Brelt::HoldFilter* const hold[2] = {&holdFilter1, &holdFilter2};
  Brelt::GainFloorFilter* const range[2] = {&rangeFilter1, &rangeFilter2};
  for (int c = 0; c < 2; ++c) {
    // Unkeyed, the detector reads the main input's own endpoint, so the input is taken in once.
    detector[c] = middleSide ? Port{&middleSideScaleFilter, 2 + c} : Port{KeyedInput(c), 0};
    if (HighPassOn(c)) {
      highPass[c]->connect_input(0, *detector[c].filter, detector[c].port);
      detector[c] = {highPass[c], 0};
    }
    if (LowPassOn(c)) {
      // Connected to whatever comes before it: the high-pass if that is on, otherwise the
      // unfiltered detector signal.
      lowPass[c]->connect_input(0, *detector[c].filter, detector[c].port);
      detector[c] = {lowPass[c], 0};
    }
    power[c]->connect_input(0, *detector[c].filter, detector[c].port);
    // The hold sits between expander and follower, so it holds the raw gain and the release begins
    // once it lets go.
    attackRelease[c]->connect_input(0, HoldOn(c) ? static_cast<Brelt::BaseFilter&>(*hold[c]) : *expander[c], 0);
    gain[c] = RangeOn(c) ? Port{range[c], 0} : Port{attackRelease[c], 0};
    // Just the main signal is delayed. The detector stays on the undelayed input, so the gain
    // starts to move ahead of the sound that caused it by the lookahead time.
    main[c] = lookahead ? Port{&lookaheadFilter, c} : Port{input[c], 0};
  }
  // Linked, one expander works on the sum of both powers and its gain is applied to both channels.
  // Channel 2's expander and follower then have no path to an output.
  expanderFilter1.connect_input(0, IsOn(kLink) ? static_cast<Brelt::BaseFilter&>(linkSumFilter) : powerFilter1, 0);
  applyGainFilter.connect_input(0, *gain[0].filter, gain[0].port);
  const Port& gain2 = IsOn(kLink) ? gain[0] : gain[1];
  applyGainFilter.connect_input(2, *gain2.filter, gain2.port);
  for (int c = 0; c < 2; ++c) {
    // The detector's conversion comes before the side-chain filters, which therefore work on the
    // middle and the side in that mode, not on left and right.
    detectorMiddleSideFilter.connect_input(c, *KeyedInput(c), 0);
    inputMiddleSideFilter.connect_input(c, *main[c].filter, main[c].port);
    if (middleSide)
      applyGainFilter.connect_input(2 * c + 1, middleSideScaleFilter, c);
    else
      applyGainFilter.connect_input(2 * c + 1, *main[c].filter, main[c].port);
    // The dry signal passes through the same delay as the processed one. Without it, a partial mix
    // would add two copies offset in time and comb-filter the sound.
    dryWetFilter.connect_input(2 * c + 1, *main[c].filter, main[c].port);
    // Middle/side: what enters the reconversion, the channel's processed or unprocessed signal, or the
    // detector signal to listen to.
    if (listen)
      outputMiddleSideFilter.connect_input(c, *detector[c].filter, detector[c].port);
    else if (IsOn(kEnable1 + c))
      outputMiddleSideFilter.connect_input(c, *makeup[c], 0);
    else
      outputMiddleSideFilter.connect_input(c, middleSideScaleFilter, c);
    // The processed side of the mix: the reconverted pair, the makeup output, or the unprocessed input of a
    // disabled channel.
    if (middleSide)
      dryWetFilter.connect_input(2 * c, outputScaleFilter, c);
    else if (IsOn(kEnable1 + c))
      dryWetFilter.connect_input(2 * c, *makeup[c], 0);
    else
      dryWetFilter.connect_input(2 * c, *main[c].filter, main[c].port);
    // Listening bypasses gain, makeup and mix. In middle/side the detector signals go through the
    // reconversion first, so that left and right are heard and not middle and side.
    if (!listen)
      output[c]->connect_input(0, dryWetFilter, c);
    else if (middleSide)
      output[c]->connect_input(0, outputScaleFilter, c);
    else
      output[c]->connect_input(0, *detector[c].filter, detector[c].port);
  }
}

// Carries one parameter's new value into the filters, under the lock that ResetDsp takes too.
// Modes rewire at once, plain values go straight to their filter, and steps that can be off rewire
// when they cross that limit.
void Tamsor::ParameterChanged(int paramIdx) {
  std::lock_guard<IPluginLock> lock(PluginLock());
  const IParam* param = GetParam(paramIdx);
  if (!param) return;
  const double v = param->Value();
  const double fs = SampleRate();
  switch (paramIdx) {
    case kMiddleSide:
    case kEnable1:
    case kEnable2:
    case kListen:
      Rewire();
      break;
    case kLink: {
      const bool linked = param->Bool();
      // Channel 2's signal keeps its own makeup filter while linked, so that filter has to take
      // over channel 1's setting, and get its own back when the link is released.
      makeupFilter2.set_volume_db(Value(linked ? kMakeup1 : kMakeup2));
      // IsOn(kLink) already gives the new state here, so ControlIndex picks channel 1's values on
      // linking and channel 2's own on release. Rewire judges the steps by the same values.
      SetChannelControls(1, fs);
      Rewire();
      GrayLinkedControls(channel2Controls, channel2LaterControls, linked);
      break;
    }
    case kRms1: powerFilter1.set_memory(SmoothingFactor(v, fs)); break;
    case kRms2: powerFilter2.set_memory(SmoothingFactor(v, fs)); break;
    case kAttack1:
    case kRelease1: SetTimes(0, fs); break;
    case kAttack2:
    case kRelease2: SetTimes(1, fs); break;
    // From dB to power, as in CurveGain: -40 dB becomes 0.0001.
    case kThreshold1: expanderFilter1.set_threshold(std::pow(10.0, v / 10.0)); break;
    case kThreshold2: expanderFilter2.set_threshold(std::pow(10.0, v / 10.0)); break;
    case kRatio1: expanderFilter1.set_ratio(v); break;
    case kRatio2: expanderFilter2.set_ratio(v); break;
    case kSoftness1: expanderFilter1.set_softness(std::pow(10.0, v)); break;
    case kSoftness2: expanderFilter2.set_softness(std::pow(10.0, v)); break;
    case kColor1: expanderFilter1.set_color(v); break;
    case kColor2: expanderFilter2.set_color(v); break;
    case kQuality1: expanderFilter1.set_quality(v); break;
    case kQuality2: expanderFilter2.set_quality(v); break;
    case kMakeup1:
      makeupFilter1.set_volume_db(v);
      if (IsOn(kLink)) makeupFilter2.set_volume_db(v);
      break;
    case kMakeup2:
      // While linked the new value just stays in the parameter; the link case above applies it on
      // release.
      if (!IsOn(kLink)) makeupFilter2.set_volume_db(v);
      break;
    // Sets the flag and leaves the wiring alone; ProcessBlock sees the change in its keys and
    // rewires at the next block.
    case kSidechain: sidechainEnabled = param->Bool(); break;
    case kDryWet: dryWetFilter.set_dry_wet(v); break;
    case kRange1:
    case kHold1:
    case kHighPass1:
    case kLowPass1:
      SetChannelControls(0, fs);
      if (IsOn(kLink)) SetChannelControls(1, fs);
      // Moving the range from 60 to 50 dB changes a value inside the graph, while going from 100
      // to 99.9 engages the step and needs new connections.
      if (EngagedSteps() != wiredSteps) Rewire();
      break;
    case kRange2:
    case kHold2:
    case kHighPass2:
    case kLowPass2:
      // While linked this sets channel 1's values again, so turning channel 2's knobs has no
      // effect on the sound.
      SetChannelControls(1, fs);
      if (EngagedSteps() != wiredSteps) Rewire();
      break;
    case kLookahead:
      // Held to the room that ResetDsp reserved, so that the change allocates nothing.
      lookaheadFilter.set_delay(std::min(Samples(v, static_cast<int>(fs)), lookaheadFilter.get_max_delay()));
      if (EngagedSteps() != wiredSteps) Rewire();
      break;
    default: break;
  }
}

// Processes one block: picks the side-chain inputs in use, lends the host's buffers to the end
// filters and runs the sink. The pointers are set anew for every block, before the graph runs.
void Tamsor::ProcessBlock(double** inputs, double** outputs, int nFrames) {
  // A negative frame count is treated as an empty block.
  const int64_t n = nFrames > 0 ? nFrames : 0;
  // Bit 0 stands for a connected third input, bit 1 for the fourth: both give 3, the fourth alone
  // 2. With the side-chain switch off the result is 0 and the detectors follow the main inputs.
  const int keys = sidechainEnabled ? IsInputConnected(2) | IsInputConnected(3) << 1 : 0;
  if (keys != wiredKeys) {
    wiredKeys = keys;
    Rewire();
  }
  // An input without a key gets no pointer, because the wiring for these keys does not read it.
  if (keys & 1) detectorInputFilter1.set_pointer(inputs[2], n);
  if (keys & 2) detectorInputFilter2.set_pointer(inputs[3], n);
  inputFilter1.set_pointer(inputs[0], n);
  outputFilter1.set_pointer(outputs[0], n);
  inputFilter2.set_pointer(inputs[1], n);
  outputFilter2.set_pointer(outputs[1], n);
  sinkFilter.process(n);
  // Measure reads sample n - 1, so an empty block must not get there.
  if (n > 0 && metersOn) Measure(outputs, n);
}

// Only filters the current wiring computes are read. A disabled channel reduces nothing and has no detector;
// linked, channel 1's detector (the sum of both powers) and gain stand for both.
void Tamsor::WireMeters() {
  // Static, because the wiring keeps their addresses after this method returns. They let Measure
  // read a gain and a floor for each channel without asking whether it is enabled.
  static constexpr double kNoReduction = 1.0, kNoFloor = 0.0;
  const bool linked = IsOn(kLink);
  // Listening, the outputs carry the detector signal: no expander is in their path, and the followers, the
  // powers and the mix are not computed.
  const bool listen = IsOn(kListen);
  const bool enabled[2] = {IsOn(kEnable1) && !listen, IsOn(kEnable2) && !listen};
  const Brelt::AttackReleaseFilter* const follower[2] = {&attackReleaseFilter1, &attackReleaseFilter2};
  const Brelt::GainFloorFilter* const floor[2] = {&rangeFilter1, &rangeFilter2};
  const Brelt::TypedBaseFilter<double>* const power[2] = {&powerFilter1, &powerFilter2};
  auto& w = meterWiring;
  // Clears the detector pointers too; one that stays null below makes Measure report a power of 0.
  w = {};
  w.middleSide = IsOn(kMiddleSide);
  // In these modes the mix filter's peaks do not describe what the meters show: in middle/side
  // they would be those of left and right, and while listening the mix is not computed.
  w.peaksFromOutputs = w.middleSide || listen;
  w.flags = linked ? static_cast<uint32_t>(MeterBlock::kLinked) : 0u;
  for (int c = 0; c < 2; ++c) {
    const int source = linked ? 0 : c;
    w.lowest[c] = enabled[c] ? follower[source]->block_minimum_address(0) : &kNoReduction;
    // A floor after the follower lifts the lowest point by as much as it lifts any.
    w.floor[c] = enabled[c] && RangeOn(source) ? floor[source]->floor_address() : &kNoFloor;
    if (enabled[c]) w.flags |= c == 0 ? MeterBlock::kExpanding1 : MeterBlock::kExpanding2;
    w.peak[c] = dryWetFilter.block_peak_address(c);
  }
  // Linked, one enabled channel is enough to show the shared detector, and it appears as channel
  // 1's even if that channel is the disabled one.
  if (linked ? enabled[0] || enabled[1] : enabled[0]) {
    // The address of the filter's block pointer and not of the samples, so that Measure, which
    // follows it twice, finds the block in use at that moment.
    w.detector[0] = (linked ? static_cast<const Brelt::TypedBaseFilter<double>&>(linkSumFilter) : *power[0])
                        .output_block_address(0);
    w.flags |= MeterBlock::kDetector1Shown;
  }
  if (!linked && enabled[1]) {
    w.detector[1] = power[1]->output_block_address(0);
    w.flags |= MeterBlock::kDetector2Shown;
  }
}

// Collects one block's readings through the addresses WireMeters stored, so it has to run after
// the sink has processed that block. The values stay linear; readers turn them into dB.
void Tamsor::Measure(double* const* outputs, int64_t n) {
  const auto& w = meterWiring;
  MeterBlock block;
  block.flags = w.flags;
  // With a range of 40 dB the floor is 0.01: a follower that went down to 0.001 is shown as 0.01,
  // a reduction of 40 dB and not 60.
  block.gain[0] = std::max(*w.lowest[0], *w.floor[0]);
  block.gain[1] = std::max(*w.lowest[1], *w.floor[1]);
  if (w.detector[0]) block.power[0] = (*w.detector[0])[n - 1];
  if (w.detector[1]) block.power[1] = (*w.detector[1])[n - 1];
  if (w.middleSide) {
    // The output's own middle and side, as the channels see them.
    const double h = std::sqrt(0.5);
    // A NaN sample loses the comparison inside std::max and leaves the peak as it was. Left and
    // right both at 0.5 give a middle of 0.7071 and a side of 0.
    double middle = 0.0, side = 0.0;
    for (int64_t k = 0; k < n; ++k) {
      middle = std::max(middle, std::fabs(h * (outputs[0][k] + outputs[1][k])));
      side = std::max(side, std::fabs(h * (outputs[0][k] - outputs[1][k])));
    }
    block.peak[0] = middle;
    block.peak[1] = side;
  } else if (w.peaksFromOutputs) {
    Brelt::kernels::peaks(outputs[0], outputs[1], n, block.peak);
  } else {
    block.peak[0] = *w.peak[0];
    block.peak[1] = *w.peak[1];
  }
  GetMeters().Publish(block);
}

// The processor and the editor model answer through the same functions, so both draw the same
// curve for the same parameter values.
double Tamsor::StaticGain(int channel, double power) const { return CurveGain(*this, channel, power); }
double Tamsor::ThresholdDb(int channel) const { return CurveThresholdDb(*this, channel); }
double TamsorEditorModel::StaticGain(int channel, double power) const { return CurveGain(*this, channel, power); }
double TamsorEditorModel::ThresholdDb(int channel) const { return CurveThresholdDb(*this, channel); }

// Has the parameters and the editor but no filters and no presets. Sharing the table with Tamsor
// keeps the parameter indices the same in both.
TamsorEditorModel::TamsorEditorModel() : TamsorBase(Tamsor::kNumParams, "2-2 4-2", 0) {
  InitParams(*this);
  const EditorControls controls = BuildEditor(*this);
  channel2Controls = controls.channel2;
  channel2LaterControls = controls.laterChannel2;
}

// With no graph to update, the link is the one parameter that needs a response: it grays channel
// 2's controls as Tamsor does.
void TamsorEditorModel::ParameterChanged(int paramIdx) {
  if (paramIdx == Tamsor::kLink) GrayLinkedControls(channel2Controls, channel2LaterControls, GetParam(paramIdx)->Bool());
}
