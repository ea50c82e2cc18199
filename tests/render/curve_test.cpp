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

// Each call loads the module afresh and applies the arguments to a new instance, so no setting
// carries over between tests. The added --list-params lets parseOptions accept a command line that
// names no INPUT and OUTPUT.
std::vector<std::pair<double, double>> curveWith(const std::vector<std::string>& args) {
  PluginModule module(TAMSOR_BUNDLE);
  auto plugin = module.instantiate();
  Layout layout;
  plugin->configure(layout);
  std::vector<std::string> all = args;
  all.push_back("--list-params");
  applySettings(*plugin, module.classId(), parseOptions(all));
  auto curve = measureStaticCurve(module, *plugin, layout, -60.0);
  // Releases the instance while its module is still loaded; the curve is a plain value and
  // outlives both.
  plugin.reset();
  return curve;
}

TEST(StaticCurve, IsTheIdentityWhenDry) {
  const auto curve = curveWith({"--set", "Dry/Wet=0"});
  // 41 points from -60 to 0 dB leave 40 intervals, 1.5 dB each if evenly spaced. It is an
  // assertion because front() and back() need a filled vector.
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
    // Ratio 4 read as the slope below -20 dB puts an input of -30 dB at -60, a drop of 30 dB, so
    // the limit of 20 leaves room. Between -30 and -6 dB only the monotonic check applies.
    if (in <= -30.0) {
      EXPECT_LT(out, in - 20.0) << "expanded at " << in;
    }
  }
}

// The measurement is the longest stage after the render; a stop request must end it too.
TEST(StaticCurve, StopsWhenAskedTo) {
  PluginModule module(TAMSOR_BUNDLE);
  auto plugin = module.instantiate();
  Layout layout;
  plugin->configure(layout);
  // Set before the call, so the measurement has to notice a request that is already pending.
  stopSignal = SIGINT;
  try {
    measureStaticCurve(module, *plugin, layout);
    ADD_FAILURE() << "the measurement ran to its end";
  } catch (const ToolError& e) {
    EXPECT_EQ(e.code(), kExitInterrupted);
    EXPECT_STREQ(e.what(), "interrupted by SIGINT; no output written");
  }
  // The flag is shared by the whole process; left set, it would stop later measurements too.
  // ADD_FAILURE does not leave the function, so this line is also reached when no error was
  // thrown.
  stopSignal = 0;
}

}  // namespace
}  // namespace render::test
