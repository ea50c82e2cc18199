// The static curve is measured on the plug-in itself, so it must show what the plug-in does.
#include <gtest/gtest.h>

#include <csignal>

#include "tools/tamsor-render/errors.h"
#include "tools/tamsor-render/options.h"
#include "tools/tamsor-render/plugin.h"
#include "tools/tamsor-render/render.h"
#include "tools/tamsor-render/settings.h"

namespace render::test {
namespace {

// The module is declared before the instance, so it outlives the plug-in whose code it holds.
// Settings go in after configure() and before the measurement, which works on this same instance.
std::vector<Curve> curvesWith(const std::vector<std::string>& args) {
  PluginModule module(TAMSOR_BUNDLE);
  auto plugin = module.instantiate();
  Layout layout;
  plugin->configure(layout);
  std::vector<std::string> all = args;
  // Without INPUT and OUTPUT the parser needs something else to do; a listing request lets the
  // settings through alone.
  all.push_back("--list-params");
  applySettings(*plugin, module.classId(), parseOptions(all));
  auto curves = measureStaticCurve(module, *plugin, layout, -60.0);
  plugin.reset();
  return curves;
}

// For settings that treat the channels alike: every curve must equal the first, which then stands
// for them all.
Curve curveWith(const std::vector<std::string>& args) {
  const auto curves = curvesWith(args);
  for (size_t c = 1; c < curves.size(); ++c) EXPECT_EQ(curves[c], curves[0]) << "channel " << c + 1 << " as channel 1";
  return curves.at(0);
}

TEST(StaticCurve, IsTheIdentityWhenDry) {
  const auto curve = curveWith({"--set", "Dry/Wet=0"});
  // Asserted, since front() and back() need points. If evenly spaced, 41 points from -60 to 0 dB
  // lie 1.5 dB apart.
  ASSERT_EQ(curve.size(), 41u);
  EXPECT_EQ(curve.front().first, -60.0);
  EXPECT_NEAR(curve.back().first, 0.0, 1e-9);
  for (const auto& [in, out] : curve) EXPECT_NEAR(out, in, 0.01) << "at " << in << " dB";
}

TEST(StaticCurve, ShowsTheExpansionBelowTheThreshold) {
  const auto curve = curveWith({"--set", "Dry/Wet=1", "--set", "Threshold ch1=-20", "--set", "Threshold ch2=-20",
                                "--set", "Ratio ch1=4", "--set", "Ratio ch2=4"});
  for (size_t i = 1; i < curve.size(); ++i) EXPECT_GE(curve[i].second, curve[i - 1].second - 0.01) << "monotonic";
  for (const auto& [in, out] : curve) {
    if (in >= -6.0) {
      EXPECT_NEAR(out, in, 1.0) << "well above the threshold at " << in;
    }
    // At -30 dB the input is 10 dB under the threshold; a ratio of 4 makes that 40 dB under, a
    // drop of 30, so 20 leaves room for a soft knee.
    if (in <= -30.0) {
      EXPECT_LT(out, in - 20.0) << "expanded at " << in;
    }
  }
}

// Each channel's curve is its own: the lower threshold of channel 2 expands less at the same level.
TEST(StaticCurve, IsMeasuredPerChannel) {
  const auto curves = curvesWith({"--set", "Dry/Wet=1", "--set", "Threshold ch1=-20", "--set", "Threshold ch2=-40",
                                  "--set", "Ratio ch1=4", "--set", "Ratio ch2=4"});
  ASSERT_EQ(curves.size(), 2u);
  for (size_t i = 0; i < curves[0].size(); ++i) {
    const auto [in, out1] = curves[0][i];
    const double out2 = curves[1][i].second;
    if (in >= -6.0) {
      EXPECT_NEAR(out1, out2, 1.0) << "both pass well above their thresholds, at " << in;
    }
    // The window keeps 4 dB from both thresholds. At -24 dB channel 1 is 4 dB under its own, so
    // ratio 4 takes off about 12 dB where 6 is asked.
    if (in >= -36.0 && in <= -24.0) {
      EXPECT_LT(out1, in - 6.0) << "channel 1 is below its threshold at " << in;
      EXPECT_NEAR(out2, in, 1.0) << "channel 2 is above its threshold at " << in;
    }
  }
}

// The measurement is the longest stage after the render; a stop request must end it too.
TEST(StaticCurve, StopsWhenAskedTo) {
  PluginModule module(TAMSOR_BUNDLE);
  auto plugin = module.instantiate();
  Layout layout;
  plugin->configure(layout);
  // Set before the call, so the outcome does not depend on timing.
  stopSignal = SIGINT;
  try {
    measureStaticCurve(module, *plugin, layout);
    ADD_FAILURE() << "the measurement ran to its end";
  } catch (const ToolError& e) {
    EXPECT_EQ(e.code(), kExitInterrupted);
    EXPECT_STREQ(e.what(), "interrupted by SIGINT; no output written");
  }
  // The flag outlives this test; left set, it would interrupt later measurements in the same
  // process.
  stopSignal = 0;
}

}  // namespace
}  // namespace render::test
