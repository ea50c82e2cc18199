#pragma once

#include <array>

#include "dsp/core/InPointerFilter.h"
#include "dsp/core/OutPointerFilter.h"
#include "dsp/core/PipelineGlobalSinkFilter.h"
#include "dsp/dynamic/AttackReleaseFilter.h"
#include "dsp/dynamic/GainColoredExpanderFilter.h"
#include "dsp/dynamic/HoldFilter.h"
#include "dsp/dynamic/PowerFilter.h"
#include "dsp/tools/ApplyGainFilter.h"
#include "dsp/tools/BiquadFilter.h"
#include "dsp/tools/DelayFilter.h"
#include "dsp/tools/DryWetFilter.h"
#include "dsp/tools/MiddleSideFilter.h"
#include "dsp/tools/SumFilter.h"
#include "dsp/tools/VolumeFilter.h"
#include "plugin/TamsorBase.h"

class IControl;

// Two-channel side-chain expander. Per channel: detector -> [high-pass] -> [low-pass] -> power ->
// expander gain -> [hold] -> attack/release -> [range] -> gain x [lookahead-delayed] audio -> makeup ->
// dry/wet, with middle/side conversion, channel linking, channel bypass and listening to the detector
// switched in by rewiring. The bracketed steps are wired in only while they do something, so at their
// off positions the graph, its output and its cost are those without them.
//
// Every entry point below takes PluginLock itself (recursively) except ProcessBlock, whose caller
// holds it. Parameter values reach the filters only through ParameterChanged.
class Tamsor : public TamsorBase {
 public:
  enum EParams {
    kMiddleSide, kLink, kEnable1, kEnable2,
    kRms1, kAttack1, kRelease1, kThreshold1, kRatio1, kSoftness1, kColor1, kQuality1, kMakeup1,
    kRms2, kAttack2, kRelease2, kThreshold2, kRatio2, kSoftness2, kColor2, kQuality2, kMakeup2,
    kSidechain, kDryWet,
    // Parameters after the 196-byte record; they travel in the state's tail.
    kRange1, kHold1, kHighPass1, kLowPass1,
    kRange2, kHold2, kHighPass2, kLowPass2,
    kListen, kLookahead,
    kNumParams
  };
  // Parameters of the state record proper; the rest follow in its tail.
  static constexpr int kNumRecordParams = kRange1;
  static constexpr double kMaxLookaheadMs = 10.0;
  static constexpr int kNumPresets = 3;
  static constexpr int kEditorWidth = 1261;
  // The 1261 x 280 panel of knobs and switches, then the meter strip below it.
  static constexpr int kPanelHeight = 280;
  static constexpr int kEditorHeight = kPanelHeight + 240;

  Tamsor();
  ~Tamsor() override;

  // Applies SampleRate() truncated to an integer: on a change of rate, every filter's rates and
  // the detector time factors; always, clears the power and attack/release histories and gives
  // every filter room for MaxBlockSize() samples (which may throw std::bad_alloc).
  void ResetDsp() override;
  // Converts parameter paramIdx into its filter setting or rewires the graph; other indices do
  // nothing. "Link channels" also grays ten channel-2 controls (safe against a drawing thread);
  // while it is on, channel 2 takes Makeup ch1 and its own Makeup ch2 value waits, unused.
  // [audio thread too] Allocates nothing and never waits: a curve-shape change only wakes its
  // expander's table worker.
  void ParameterChanged(int paramIdx) override;
  // inputs: main left, main right, side-chain left, side-chain right; outputs: left, right.
  // The detectors read the side-chain channel when the side-chain switch is on and that channel
  // is connected in this block, else the main channel; a block where that changes rewires (allocating
  // nothing).
  // Each block of at least one frame is also measured into GetMeters().
  void ProcessBlock(double** inputs, double** outputs, int nFrames) override;
  // The lookahead in samples at the current rate, from the parameter's value (so a host may ask before
  // the change reaches the processing). Any thread, no lock.
  int LatencySamples() const override;
  int NRecordParams() const override { return kNumRecordParams; }

  // The static curve at the current parameter values (see IPlugBase).
  double StaticGain(int channel, double power) const override;
  double ThresholdDb(int channel) const override;
  // Measuring costs a little of every block; off only to measure that cost.
  void EnableMeters(bool on) {
    metersOn = on;
    TrackPeaks();
  }

 protected:
  Brelt::InPointerFilter inputFilter1;
  Brelt::InPointerFilter inputFilter2;
  Brelt::InPointerFilter detectorInputFilter1;
  Brelt::InPointerFilter detectorInputFilter2;
  Brelt::MiddleSideFilter inputMiddleSideFilter;
  Brelt::MiddleSideFilter detectorMiddleSideFilter;
  Brelt::VolumeFilter middleSideScaleFilter;
  Brelt::PowerFilter powerFilter1;
  Brelt::PowerFilter powerFilter2;
  Brelt::SumFilter linkSumFilter;
  Brelt::AttackReleaseFilter attackReleaseFilter1;
  Brelt::AttackReleaseFilter attackReleaseFilter2;
  Brelt::GainColoredExpanderFilter expanderFilter1;
  Brelt::GainColoredExpanderFilter expanderFilter2;
  Brelt::ApplyGainFilter applyGainFilter;
  Brelt::VolumeFilter makeupFilter1;
  Brelt::VolumeFilter makeupFilter2;
  Brelt::MiddleSideFilter outputMiddleSideFilter;
  Brelt::VolumeFilter outputScaleFilter;
  Brelt::DryWetFilter dryWetFilter;
  Brelt::OutPointerFilter outputFilter1;
  Brelt::OutPointerFilter outputFilter2;
  Brelt::BiquadFilter highPassFilter1;
  Brelt::BiquadFilter lowPassFilter1;
  Brelt::BiquadFilter highPassFilter2;
  Brelt::BiquadFilter lowPassFilter2;
  Brelt::HoldFilter holdFilter1;
  Brelt::HoldFilter holdFilter2;
  Brelt::GainFloorFilter rangeFilter1;
  Brelt::GainFloorFilter rangeFilter2;
  Brelt::DelayFilter lookaheadFilter;
  Brelt::PipelineGlobalSinkFilter sinkFilter;
  // Editor controls of parameters 13 to 21, in parameter order; owned by the editor.
  std::array<IControl*, 9> channel2Controls{};
  // And of channel 2's range, hold, high-pass and low-pass.
  std::array<IControl*, 4> channel2LaterControls{};
  bool sidechainEnabled = false;
  bool metersOn = true;
  // Where Measure reads, decided when the wiring is, so that a block only loads: per channel the lowest point
  // of the follower that is its reduction (or a constant 1 where no expander runs) and the floor that lifts it
  // (or a constant 0 without Range), the output block of the power shown as its detector (null: none), the
  // mix's peak; and the block's flags. The filters' port counts never change, so these addresses stay.
  struct {
    const double* lowest[2] = {};
    const double* floor[2] = {};
    const double* const* detector[2] = {};
    const double* peak[2] = {};
    uint32_t flags = 0;
    bool middleSide = false;
    bool peaksFromOutputs = false;  // middle/side or listening: the mix finds no peaks the meters could use
  } meterWiring;

 private:
  void MakePresets();
  void ConnectGraph();
  bool IsOn(int paramIdx) const {
    const IParam* param = GetParam(paramIdx);
    return param && param->Bool();
  }
  // Every connection that depends on a switch or on whether a step is engaged, from the current values.
  void Rewire();
  // Which of the steps wired in only while engaged are, as bits; automating a value within its engaged
  // range then rewires nothing, so the sink keeps its plan.
  int EngagedSteps() const;
  int wiredSteps = 0;
  // Which channels' detectors the side-chain keys, as bits, as the wiring stands; ProcessBlock rewires when
  // the switch or the host's connections change it.
  int wiredKeys = 0;
  Brelt::InPointerFilter* KeyedInput(int channel) {
    if (wiredKeys >> channel & 1) return channel == 0 ? &detectorInputFilter1 : &detectorInputFilter2;
    return channel == 0 ? &inputFilter1 : &inputFilter2;
  }
  // Settings of the side-chain filters, hold and range of channel c; channel 2 takes channel 1's while linked.
  void SetChannelControls(int channel, double fs);
  int ControlIndex(int channel, int ch1Index) const;
  bool HighPassOn(int channel) const;
  bool LowPassOn(int channel) const;
  bool HoldOn(int channel) const;
  bool RangeOn(int channel) const;
  int64_t Samples(double ms, double fs) const;
  // Both time factors of channel c (0 or 1) from its Attack and Release values at rate fs.
  void SetTimes(int channel, double fs);
  double Value(int paramIdx) const {
    const IParam* param = GetParam(paramIdx);
    return param ? param->Value() : 0.0;
  }
  void WireMeters();
  void Measure(double* const* outputs, int64_t n);
  // Middle/side or listening, Measure takes the output's peaks from the output itself, so the mix need not find them.
  void TrackPeaks() { dryWetFilter.set_peak_tracking(metersOn && !meterWiring.peaksFromOutputs); }
};

// Tamsor's parameters and editor with no processing behind them: the model of the controls that an editor keeps
// when a host format runs it apart from the instance that processes (an LV2 UI). It holds no gain tables and
// starts no threads; ParameterChanged only grays what "Link channels" grays.
class TamsorEditorModel final : public TamsorBase {
 public:
  TamsorEditorModel();
  void ParameterChanged(int paramIdx) override;
  // As the processing's, so that the model's ports (LV2) are the plug-in's.
  int NRecordParams() const override { return Tamsor::kNumRecordParams; }
  double StaticGain(int channel, double power) const override;
  double ThresholdDb(int channel) const override;

 private:
  std::array<IControl*, 9> channel2Controls{};  // owned by the editor
  std::array<IControl*, 4> channel2LaterControls{};
};
