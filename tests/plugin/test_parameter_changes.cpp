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

// Attack times drive the release factors, release times the attack factors; ResetDsp pairs them
// straight and uses the integer rate, the hook the rate as given.
TEST(TamsorParameterChanged, TimeFactorPairings) {
  TamsorProbe plug;
  const double attack1 = plug.attackReleaseFilter1.get_attack();
  plug.SetValue(Tamsor::kAttack1, 20.0);
  EXPECT_NEAR(plug.attackReleaseFilter1.get_release(), 0.998867, 1e-6);
  EXPECT_EQ(plug.attackReleaseFilter1.get_release(), std::exp(-1.0 / 882.0));
  EXPECT_EQ(plug.attackReleaseFilter1.get_attack(), attack1);
  plug.SetValue(Tamsor::kRelease1, 50.0);
  EXPECT_EQ(plug.attackReleaseFilter1.get_attack(), Hook(50.0, 44100.0));
  plug.SetValue(Tamsor::kAttack2, 3.0);
  plug.SetValue(Tamsor::kRelease2, 70.0);
  EXPECT_EQ(plug.attackReleaseFilter2.get_release(), Hook(3.0, 44100.0));
  EXPECT_EQ(plug.attackReleaseFilter2.get_attack(), Hook(70.0, 44100.0));

  ASSERT_TRUE(plug.SetSampleRate(48000.0));
  plug.ResetDsp();
  EXPECT_EQ(plug.attackReleaseFilter1.get_attack(), Straight(20.0, 48000.0));
  EXPECT_EQ(plug.attackReleaseFilter1.get_release(), Straight(50.0, 48000.0));
  EXPECT_EQ(plug.attackReleaseFilter2.get_attack(), Straight(3.0, 48000.0));
  EXPECT_EQ(plug.attackReleaseFilter2.get_release(), Straight(70.0, 48000.0));
  EXPECT_EQ(plug.powerFilter1.get_memory(), Straight(10.0, 48000.0));

  ASSERT_TRUE(plug.SetSampleRate(44100.9));
  plug.ResetDsp();
  EXPECT_EQ(plug.sinkFilter.get_input_rate(), 44100);
  EXPECT_EQ(plug.powerFilter2.get_output_rate(), 44100);
  EXPECT_EQ(plug.attackReleaseFilter1.get_attack(), Straight(20.0, 44100.0));
  plug.SetValue(Tamsor::kRms1, 5.0);
  plug.SetValue(Tamsor::kAttack1, 7.0);
  EXPECT_EQ(plug.powerFilter1.get_memory(), Straight(5.0, 44100.9));
  EXPECT_EQ(plug.attackReleaseFilter1.get_release(), Hook(7.0, 44100.9));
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
  plug.SetValue(Tamsor::kMakeup2, 6.0);   // automation of the grayed control still acts
  EXPECT_EQ(plug.makeupFilter2.get_volume(), std::pow(10.0, 0.3));
  plug.SetValue(Tamsor::kLink, 0);
  EXPECT_EQ(plug.makeupFilter2.get_volume(), std::pow(10.0, 0.3));
  plug.SetValue(Tamsor::kMakeup1, 0.0);   // unlinked: channel 2 stays
  EXPECT_EQ(plug.makeupFilter2.get_volume(), std::pow(10.0, 0.3));

  // A restore with the link on ends with channel 2's own makeup: 21 comes after 1 and 12.
  Settings s;
  s.link = true;
  Apply(plug, s);
  EXPECT_EQ(plug.makeupFilter2.get_volume(), std::pow(10.0, s.ch[1].makeup / 20));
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
