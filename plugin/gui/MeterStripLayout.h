// Where the meter strip's parts sit below the 1261 x 280 panel, shared by the editor and the artwork generator.
// Rectangles are (left, top, right, bottom) in editor pixels, right and bottom exclusive.
#pragma once

#include "plugin/gui/IControl.h"

namespace strip {

constexpr int kPanelHeight = 280;
constexpr int kHeight = 240;
constexpr int kTop = kPanelHeight;

// Rows: group titles, bar names, the wells of bars, curve and history, the readouts under the bars.
constexpr int kTitleTop = kTop + 10;
constexpr int kNameTop = kTop + 21;
constexpr int kWellTop = kTop + 34;
constexpr int kWellHeight = 128;
constexpr int kWellBottom = kWellTop + kWellHeight;
constexpr int kReadoutTop = kWellBottom + 3;
constexpr int kReadoutBottom = kReadoutTop + 12;
// The row of controls: per channel, after its title, range, hold, high-pass and low-pass; then the listen
// switch and the lookahead. A knob's small image sits at its rectangle's top-left with its label to the right and
// its value text in the lowest rows.
constexpr IRECT kControlsRow{24, kTop + 184, 1237, kTop + 234};
constexpr int kRowKnobSize = 30;
constexpr int kRowKnobWidth = 96;
constexpr int kRowKnobPitch = 104;
enum RowKnob { kRangeKnob, kHoldKnob, kHighPassKnob, kLowPassKnob, kNumRowKnobs };
constexpr int kRowTitleLeft[2] = {kControlsRow.L + 8, kControlsRow.L + 520};
constexpr int kRowTitleWidth = 76;
constexpr IRECT RowKnob(int channel, int knob) {
  return {kRowTitleLeft[channel] + kRowTitleWidth + knob * kRowKnobPitch, kControlsRow.T,
          kRowTitleLeft[channel] + kRowTitleWidth + knob * kRowKnobPitch + kRowKnobWidth, kControlsRow.B};
}
constexpr IRECT kListenSwitch{1048, kControlsRow.T + 9, 1048 + 47, kControlsRow.T + 22};
constexpr IRECT kLookaheadKnob{kControlsRow.R - 4 - kRowKnobWidth, kControlsRow.T, kControlsRow.R - 4, kControlsRow.B};

// Scales, in dB: levels from kLevelFloorDb up to 0 at the wells' tops, reductions from 0 at the top down to
// kReductionRangeDb; the curve spans kCurveRangeDb below 0 dB on both axes.
constexpr double kLevelFloorDb = -60.0;
constexpr double kReductionRangeDb = 40.0;
constexpr double kCurveRangeDb = 60.0;

// Per channel: the key (detector) bar, the output bar and the reduction bar.
enum Bar { kKeyBar, kOutputBar, kReductionBar, kNumBars };
constexpr int kBarWidth = 16;
constexpr int kReadoutWidth = 28;
constexpr int kGroupLeft[2] = {30, 190};
constexpr int kBarOffset[kNumBars] = {30, 58, 104};  // from the group's left
constexpr int kScaleOffset[2] = {0, 78};            // level scale, reduction scale; 26 columns each
constexpr int kScaleWidth = 26;

constexpr IRECT BarWell(int channel, int bar) {
  return {kGroupLeft[channel] + kBarOffset[bar], kWellTop, kGroupLeft[channel] + kBarOffset[bar] + kBarWidth,
          kWellBottom};
}
// A bar control: its well and its readout below, which is wider than the bar.
constexpr IRECT BarControl(int channel, int bar) {
  return {BarWell(channel, bar).L + kBarWidth / 2 - kReadoutWidth / 2, kWellTop,
          BarWell(channel, bar).L + kBarWidth / 2 + kReadoutWidth / 2, kReadoutBottom};
}
constexpr IRECT kCurve{350, kWellTop, 350 + kWellHeight, kWellBottom};
constexpr int kHistoryStep = 4;  // pixels per 40 ms tick: 7 s across
constexpr IRECT kHistory{520, kWellTop, 1232, kWellBottom};

}  // namespace strip
