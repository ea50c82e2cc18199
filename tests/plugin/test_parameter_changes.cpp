#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "TamsorTestKit.h"
#include "plugin/gui/IGraphics.h"

namespace {

double Straight(double ms, double fs) { return std::exp(-1000.0 / (fs * ms)); }
double Hook(double ms, double fs) { return std::exp(-1.0 / (ms * 0.001 * fs)); }

TEST(TamsorParameterChanged, Conversions) {
  TamsorProbe plug;
  plug.SetValue(Tamsor::kRms1, 0.0);
  EXPECT_EQ(plug.powerFilter1.get_memory(), 0.0);
  plug.SetValue(Tamsor::kRms1, 10.0);
  EXPECT_NEAR(plug.powerFilter1.get_memory(), 0.997735, 1e-6);
  EXPECT_EQ(plug.powerFilter1.get_memory(), Straight(10.0, 44100.0));
  plug.SetValue(Tamsor::kRms2, 1.0);
  EXPECT_EQ(plug.powerFilter2.get_memory(), Straight(1.0, 44100.0));

  plug.SetValue(Tamsor::kThreshold1, -40.0);
  EXPECT_NEAR(plug.expanderFilter1.get_threshold(), 1e-4, 1e-18);
  plug.SetValue(Tamsor::kThreshold2, -3.0);
  EXPECT_EQ(plug.expanderFilter2.get_threshold(), std::pow(10.0, -0.3));
  plug.SetValue(Tamsor::kSoftness1, -2.0);
  EXPECT_NEAR(plug.expanderFilter1.get_softness(), 0.01, 1e-17);
  plug.SetValue(Tamsor::kSoftness2, -4.0);
  EXPECT_NEAR(plug.expanderFilter2.get_softness(), 1e-4, 1e-19);
  plug.SetValue(Tamsor::kMakeup1, 40.0);
  EXPECT_EQ(plug.makeupFilter1.get_volume(), 100.0);
  plug.SetValue(Tamsor::kMakeup2, 6.0);
  EXPECT_EQ(plug.makeupFilter2.get_volume(), std::pow(10.0, 0.3));

  plug.SetValue(Tamsor::kRatio1, 3.5);
  plug.SetValue(Tamsor::kRatio2, 0.1);
  plug.SetValue(Tamsor::kColor1, -0.5);
  plug.SetValue(Tamsor::kColor2, 0.25);
  plug.SetValue(Tamsor::kQuality1, 0.01);
  plug.SetValue(Tamsor::kQuality2, 0.2);
  plug.SetValue(Tamsor::kDryWet, 0.3);
  EXPECT_EQ(plug.expanderFilter1.get_ratio(), 3.5);
  EXPECT_EQ(plug.expanderFilter2.get_ratio(), 0.1);
  EXPECT_EQ(plug.expanderFilter1.get_color(), -0.5);
  EXPECT_EQ(plug.expanderFilter2.get_color(), 0.25);
  EXPECT_EQ(plug.expanderFilter1.get_quality(), 0.01);
  EXPECT_EQ(plug.expanderFilter2.get_quality(), 0.2);
  EXPECT_EQ(plug.dryWetFilter.get_dry_wet(), 0.3);

  plug.SetValue(Tamsor::kSidechain, 0.5);
  EXPECT_TRUE(plug.sidechainEnabled);
  plug.SetValue(Tamsor::kSidechain, 0.49);
  EXPECT_FALSE(plug.sidechainEnabled);

  // Indices outside the table change nothing.
  plug.ParameterChanged(-1);
  plug.ParameterChanged(Tamsor::kNumParams);
  EXPECT_EQ(plug.dryWetFilter.get_dry_wet(), 0.3);
  plug.WaitForTables();
}

// Every value of every range gives a value the filter accepts: nothing throws at either end.
TEST(TamsorParameterChanged, RangeEndsAreAccepted) {
  TamsorProbe plug;
  for (int i = 0; i < Tamsor::kNumParams; ++i) {
    const IParam& p = *plug.GetParam(i);
    EXPECT_NO_THROW(plug.SetValue(i, p.Min())) << i;
    EXPECT_NO_THROW(plug.SetValue(i, p.Max())) << i;
    EXPECT_NO_THROW(plug.SetValue(i, p.Default())) << i;
  }
  plug.WaitForTables();
}

// "Attack" sets the factor of the rising gain and "Release" that of the falling gain, whatever set
// them last: the hook, a rate change, or the hook after a rate change. ResetDsp uses the integer
// rate, the hook the rate as given.
TEST(TamsorParameterChanged, AttackSetsTheRisingAndReleaseTheFallingFactor) {
  TamsorProbe plug;
  const auto expectTimes = [&](const Brelt::AttackReleaseFilter& f, double attack, double release, double fs) {
    EXPECT_EQ(f.get_attack(), Hook(attack, fs));
    EXPECT_EQ(f.get_release(), Hook(release, fs));
  };
  plug.SetValue(Tamsor::kAttack1, 20.0);
  EXPECT_NEAR(plug.attackReleaseFilter1.get_attack(), 0.998867, 1e-6);
  EXPECT_EQ(plug.attackReleaseFilter1.get_attack(), std::exp(-1.0 / 882.0));
  plug.SetValue(Tamsor::kRelease1, 50.0);
  plug.SetValue(Tamsor::kAttack2, 3.0);
  plug.SetValue(Tamsor::kRelease2, 70.0);
  expectTimes(plug.attackReleaseFilter1, 20.0, 50.0, 44100.0);
  expectTimes(plug.attackReleaseFilter2, 3.0, 70.0, 44100.0);

  ASSERT_TRUE(plug.SetSampleRate(48000.0));
  plug.ResetDsp();
  expectTimes(plug.attackReleaseFilter1, 20.0, 50.0, 48000.0);
  expectTimes(plug.attackReleaseFilter2, 3.0, 70.0, 48000.0);
  EXPECT_EQ(plug.powerFilter1.get_memory(), Straight(10.0, 48000.0));
  plug.SetValue(Tamsor::kAttack2, 5.0);
  expectTimes(plug.attackReleaseFilter1, 20.0, 50.0, 48000.0);
  expectTimes(plug.attackReleaseFilter2, 5.0, 70.0, 48000.0);

  ASSERT_TRUE(plug.SetSampleRate(44100.9));
  plug.ResetDsp();
  EXPECT_EQ(plug.sinkFilter.get_input_rate(), 44100);
  EXPECT_EQ(plug.powerFilter2.get_output_rate(), 44100);
  expectTimes(plug.attackReleaseFilter1, 20.0, 50.0, 44100.0);
  plug.SetValue(Tamsor::kRms1, 5.0);
  plug.SetValue(Tamsor::kAttack1, 7.0);
  EXPECT_EQ(plug.powerFilter1.get_memory(), Straight(5.0, 44100.9));
  expectTimes(plug.attackReleaseFilter1, 7.0, 50.0, 44100.9);
}

// What that means for the sound: a short attack and a long release, set before and after a rate
// change, render as the reference with the same meaning of the two times.
TEST(TamsorParameterChanged, TimesSoundTheSameAcrossARateChange) {
  Settings s;
  s.ch[0].attack = 1, s.ch[0].release = 80, s.ch[1].attack = 60, s.ch[1].release = 2;
  for (bool knobAfter : {false, true}) {
    SCOPED_TRACE(knobAfter ? "knob changed after the rate change" : "rate change only");
    TamsorProbe plug;
    Apply(plug, s);
    ASSERT_TRUE(plug.SetSampleRate(48000.0));
    plug.ResetDsp();
    if (knobAfter) plug.SetValue(Tamsor::kRelease1, s.ch[0].release);
    Signal actual = MakeSignal(4096, 31), expected = actual;
    RunBlocks(plug, actual, {512});
    Reference(s, 48000.0).Process(expected, false, false);
    for (int c = 0; c < 2; ++c) EXPECT_LE(MaxDifference(actual.out[c], expected.out[c]), 1e-12) << c;
  }
}

TEST(TamsorResetDsp, SameRateSetsNothingButClearsTheHistories) {
  TamsorProbe plug;
  Apply(plug, Settings{});
  const double release = plug.attackReleaseFilter1.get_release();
  plug.GetParam(Tamsor::kAttack1)->Set(90.0);  // stored without the hook
  plug.ResetDsp();
  EXPECT_EQ(plug.attackReleaseFilter1.get_release(), release);

  Signal a = MakeSignal(1000, 30), b = a, c = a;
  RunBlocks(plug, a, {500});
  RunBlocks(plug, b, {500});  // continues from the history of a
  plug.ResetDsp();
  RunBlocks(plug, c, {500});
  EXPECT_NE(b.out, a.out);
  EXPECT_EQ(c.out, a.out);
}

TEST(TamsorParameterChanged, LinkAndMakeup) {
  TamsorProbe plug;
  const double db1 = 12.0, db2 = 3.0;
  plug.SetValue(Tamsor::kMakeup1, db1);
  plug.SetValue(Tamsor::kMakeup2, db2);
  EXPECT_EQ(plug.makeupFilter2.get_volume(), std::pow(10.0, db2 / 20));

  plug.SetValue(Tamsor::kLink, 1);
  EXPECT_EQ(plug.makeupFilter2.get_volume(), std::pow(10.0, db1 / 20));
  plug.SetValue(Tamsor::kMakeup1, 20.0);  // follows to channel 2 while linked
  EXPECT_EQ(plug.makeupFilter1.get_volume(), 10.0);
  EXPECT_EQ(plug.makeupFilter2.get_volume(), 10.0);
  plug.SetValue(Tamsor::kMakeup2, 6.0);   // the grayed control is stored but does not act
  EXPECT_EQ(plug.makeupFilter2.get_volume(), 10.0);
  plug.SetValue(Tamsor::kLink, 0);        // until the link goes off
  EXPECT_EQ(plug.makeupFilter2.get_volume(), std::pow(10.0, 0.3));
  plug.SetValue(Tamsor::kMakeup1, 0.0);   // unlinked: channel 2 stays
  EXPECT_EQ(plug.makeupFilter2.get_volume(), std::pow(10.0, 0.3));

  // A restore with the link on gives channel 2 channel 1's makeup, whatever the index order.
  Settings s;
  s.link = true;
  Apply(plug, s);
  EXPECT_EQ(plug.makeupFilter2.get_volume(), std::pow(10.0, s.ch[0].makeup / 20));
  EXPECT_EQ(plug.makeupFilter1.get_volume(), std::pow(10.0, s.ch[0].makeup / 20));
}

TEST(TamsorParameterChanged, LinkGraysSixChannel2Controls) {
  TamsorProbe plug;
  const bool grayedWhenLinked[9] = {false, true, true, true, true, true, false, false, true};
  for (int link : {1, 0, 1}) {
    plug.SetValue(Tamsor::kLink, link);
    for (int i = 0; i < 9; ++i) {
      IControl* c = plug.channel2Controls[i];
      const bool grayed = link && grayedWhenLinked[i];
      EXPECT_EQ(c->IsGrayed(), grayed) << i;
      EXPECT_EQ(c->BlendWeight(), grayed ? 0.25f : 1.0f) << i;
    }
  }
  // The values of grayed controls are left alone, and so is the parameter table.
  EXPECT_EQ(plug.channel2Controls[1]->GetValue(), plug.GetParam(Tamsor::kAttack2)->GetNormalized());
  // A restore with the link on grays them too (the editor need not be open).
  plug.SetValue(Tamsor::kLink, 0);
  Settings s;
  s.link = true;
  Apply(plug, s);
  EXPECT_TRUE(plug.channel2Controls[8]->IsGrayed());
  EXPECT_FALSE(plug.channel2Controls[0]->IsGrayed());
}

// A drawing thread reads the grayed state without the plug-in lock while "Link channels" changes
// (a data race here is what the thread-sanitizer build reports).
TEST(TamsorParameterChanged, GrayingIsSafeToReadWhileItChanges) {
  TamsorProbe plug;
  IControl* attack2 = plug.channel2Controls[1];
  std::atomic<bool> done{false};
  std::atomic<int> sawGrayed{0}, sawActive{0}, inconsistent{0};
  std::thread drawer([&] {
    while (!done.load()) {
      const float weight = attack2->BlendWeight();
      const bool grayed = attack2->IsGrayed();
      (grayed ? sawGrayed : sawActive)++;
      if (weight != 0.25f && weight != 1.0f) inconsistent++;
      attack2->TakeDirty();
      (void)attack2->GetValue();
    }
  });
  // Flip until the drawer has seen both states often enough; the deadline only guards a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; (sawGrayed.load() < 10 || sawActive.load() < 10) && std::chrono::steady_clock::now() < deadline;
       ++i) {
    plug.SetValue(Tamsor::kLink, i % 2);
    plug.GetGUI()->SetParameterFromPlug(Tamsor::kAttack2, (i % 7) / 7.0);
  }
  done = true;
  drawer.join();
  EXPECT_GE(sawGrayed.load(), 10);
  EXPECT_GE(sawActive.load(), 10);
  EXPECT_EQ(inconsistent.load(), 0);
}

}  // namespace
