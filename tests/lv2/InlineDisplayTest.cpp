// The mixer-strip picture: asked for only when something changed, at most about 30 times a second, drawn at the
// width the host asks for and showing the gain reductions.
#include <cmath>
#include <cstring>

#include "Lv2Host.h"
#include "host/vst3/hosting/BackgroundWork.h"

namespace lv2test {
namespace {

// 64-frame runs of a sine at `db` peak on both main channels for `seconds`.
void Play(Plug& plug, double db, double seconds, uint32_t& pos) {
  std::vector<float> in(64), silence(64, 0.0f), out(64);
  const double a = std::pow(10.0, db / 20.0);
  for (int r = 0; r < static_cast<int>(seconds * 44100 / 64); ++r) {
    for (uint32_t i = 0; i < 64; ++i) in[i] = static_cast<float>(a * std::sin(2.0 * M_PI * (pos + i) / 50.0));
    pos += 64;
    plug.Connect(0, in.data());
    plug.Connect(1, in.data());
    plug.Connect(2, silence.data());
    plug.Connect(3, silence.data());
    plug.Connect(4, out.data());
    plug.Connect(5, out.data());
    plug.Run(64);
  }
}

// Pixels that are the bars' orange.
int Lit(const LV2_Inline_Display_Image_Surface& s) {
  int n = 0;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      uint32_t p;
      std::memcpy(&p, s.data + y * s.stride + 4 * x, 4);
      n += p == 0xFFE8862Au;
    }
  return n;
}

TEST(Lv2InlineDisplay, AskedForOnlyWhenSomethingChangedAndAtMostThirtyTimesASecond) {
  Plug plug(64);
  ASSERT_TRUE(plug.ok());
  plug.Control("dry_wet") = 1.0f;
  plug.Control("threshold_ch1") = -20.0f;
  plug.Control("threshold_ch2") = -20.0f;
  uint32_t pos = 0;
  Play(plug, -30, 0.5, pos);
  vst3host::waitForBackgroundWork();
  Play(plug, -30, 1.0, pos);
  // Steady: the reduction settles and the requests stop.
  const int settled = plug.QueuedDraws();
  Play(plug, -30, 2.0, pos);
  EXPECT_EQ(plug.QueuedDraws(), settled);

  // Moving: every interval of 1/30 s at most once.
  const int before = plug.QueuedDraws();
  for (int i = 0; i < 20; ++i) Play(plug, i % 2 ? -40 : -10, 0.1, pos);
  const int moving = plug.QueuedDraws() - before;
  EXPECT_GT(moving, 20);
  EXPECT_LE(moving, 2 * 30 + 1);

  // A setting counts as a change even while the signal stays.
  Play(plug, -30, 1.0, pos);
  const int still = plug.QueuedDraws();
  plug.Control("ratio_ch1") = 4.0f;
  Play(plug, -30, 0.1, pos);
  EXPECT_GT(plug.QueuedDraws(), still);
}

TEST(Lv2InlineDisplay, RendersAtTheAskedWidthAndShowsTheReduction) {
  Plug plug(64);
  ASSERT_TRUE(plug.ok());
  plug.Control("dry_wet") = 1.0f;
  plug.Control("threshold_ch1") = -20.0f;
  plug.Control("threshold_ch2") = -20.0f;
  uint32_t pos = 0;
  Play(plug, -3, 0.5, pos);
  vst3host::waitForBackgroundWork();
  Play(plug, -3, 0.5, pos);
  for (uint32_t w : {40u, 96u, 150u}) {
    const LV2_Inline_Display_Image_Surface* s = plug.RenderInline(w, 200);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, static_cast<int>(w));
    EXPECT_LE(s->height, 200);
    EXPECT_GE(s->stride, s->width * 4);
    EXPECT_EQ(Lit(*s), 0) << "loud: nothing reduced";
  }
  EXPECT_EQ(plug.RenderInline(96, 20)->height, 20) << "a short strip gets the bars alone";

  Play(plug, -26, 0.5, pos);
  const int some = Lit(*plug.RenderInline(96, 200));
  Play(plug, -40, 0.5, pos);
  const int more = Lit(*plug.RenderInline(96, 200));
  EXPECT_GT(some, 0);
  EXPECT_GT(more, some) << "a deeper reduction draws longer bars";
}

}  // namespace
}  // namespace lv2test
