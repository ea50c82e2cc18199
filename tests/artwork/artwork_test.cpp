#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "tools/make-artwork/artwork.h"

namespace {

using artwork::Strip;
using artwork::Surface;

Surface Committed(const Strip& strip) {
  return Surface(cairo_image_surface_create_from_png((std::string(TAMSOR_IMAGE_DIR) + "/" + strip.file).c_str()));
}

struct Pixel {
  int a, r, g, b;
};

// The coordinates must lie inside the image; nothing here checks them. RGB24 leaves the top byte
// undefined, so alpha is reported as 255 for it. ARGB32 colours come back premultiplied, as
// stored.
Pixel At(cairo_surface_t* s, int x, int y) {
  const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  const std::uint32_t v = reinterpret_cast<const std::uint32_t*>(row)[x];
  const bool opaque = cairo_image_surface_get_format(s) == CAIRO_FORMAT_RGB24;
  return {opaque ? 255 : int(v >> 24), int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)};
}

// The weights sum to 1, so black gives 0 and opaque white gives 1.
double Luminance(Pixel p) { return (0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b) / 255.0; }

// Mean absolute difference per channel, in 8-bit steps.
double MeanDifference(cairo_surface_t* a, cairo_surface_t* b) {
  // The size is taken from a alone, so b must be at least as large.
  const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  double sum = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Pixel p = At(a, x, y), q = At(b, x, y);
      sum += std::abs(p.a - q.a) + std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
    }
  }
  return sum / (4.0 * w * h);
}

// Lit-orange pixels on the ring of lights of frame k (the pointer lies well inside the ring), whose radii scale
// with the frame.
int LitRingPixels(cairo_surface_t* s, const Strip& strip, int k) {
  const int top = strip.FrameTop(k), size = strip.FrameHeight();
  const double scale = size / 78.0;
  int count = 0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < strip.width; ++x) {
      const double d = std::hypot(x + 0.5 - size / 2.0, y + 0.5 - size / 2.0) / scale;
      const Pixel p = At(s, x, top + y);
      if (d > 31 && d < 37 && p.a > 200 && p.r > 200 && p.g > 90 && p.b < 120) ++count;
    }
  }
  return count;
}

TEST(Artwork, CommittedImagesHaveTheEditorsSizes) {
  for (const Strip& strip : artwork::kStrips) {
    Surface s = Committed(strip);
    ASSERT_EQ(cairo_surface_status(s.get()), CAIRO_STATUS_SUCCESS) << strip.file;
    EXPECT_EQ(cairo_image_surface_get_width(s.get()), strip.width) << strip.file;
    EXPECT_EQ(cairo_image_surface_get_height(s.get()), strip.height) << strip.file;
  }
  EXPECT_EQ(artwork::kKnob.FrameHeight(), 78);
  EXPECT_EQ(artwork::kBipolarKnob.FrameHeight(), 78);
  EXPECT_EQ(artwork::kSwitch.FrameHeight(), 13);
  // Frame 1 fills rows 0 to 12 and row 13 is a gap, hence 14 and not 13.
  EXPECT_EQ(artwork::kSwitch.FrameTop(2), 14);
}

TEST(Artwork, KnobLightsFollowThePointer) {
  Surface bi = Committed(artwork::kBipolarKnob);
  ASSERT_EQ(cairo_surface_status(bi.get()), CAIRO_STATUS_SUCCESS);
  // Lit from the start of the travel: nothing at the start, more with every frame; the row's small knob too,
  // where a light is only a pixel or two, so a frame may add none.
  for (const Strip& strip : {artwork::kKnob, artwork::kRowKnob}) {
    SCOPED_TRACE(strip.file);
    Surface uni = Committed(strip);
    ASSERT_EQ(cairo_surface_status(uni.get()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(LitRingPixels(uni.get(), strip, 1), 0);
    for (int k = 2; k <= strip.frames; ++k) {
      if (strip.FrameHeight() == 78) {
        EXPECT_GT(LitRingPixels(uni.get(), strip, k), LitRingPixels(uni.get(), strip, k - 1)) << k;
      } else {
        EXPECT_GE(LitRingPixels(uni.get(), strip, k), LitRingPixels(uni.get(), strip, k - 1)) << k;
      }
    }
    EXPECT_GT(LitRingPixels(uni.get(), strip, strip.frames), 20);
  }
  // Lit from 12 o'clock: nothing in the middle frame, growing to either side, symmetric.
  const int middle = (artwork::kBipolarKnob.frames + 1) / 2;
  EXPECT_EQ(LitRingPixels(bi.get(), artwork::kBipolarKnob, middle), 0);
  for (int d = 1; middle + d <= artwork::kBipolarKnob.frames; ++d) {
    const int up = LitRingPixels(bi.get(), artwork::kBipolarKnob, middle + d);
    const int down = LitRingPixels(bi.get(), artwork::kBipolarKnob, middle - d);
    EXPECT_GT(up, LitRingPixels(bi.get(), artwork::kBipolarKnob, middle + d - 1)) << d;
    EXPECT_NEAR(up, down, up / 10 + 2) << d;
  }
}

TEST(Artwork, SwitchFramesSitWhereTheEditorReadsThem) {
  Surface s = Committed(artwork::kSwitch);
  ASSERT_EQ(cairo_surface_status(s.get()), CAIRO_STATUS_SUCCESS);
  const Strip& strip = artwork::kSwitch;
  double green[2] = {0, 0};
  for (int k = 1; k <= 2; ++k) {
    for (int y = strip.FrameTop(k); y < strip.FrameTop(k) + strip.FrameHeight(); ++y) {
      for (int x = 0; x < strip.width; ++x) {
        const Pixel p = At(s.get(), x, y);
        // Excess of green over the mean of red and blue; a grey pixel of any brightness adds
        // nothing.
        green[k - 1] += p.g - (p.r + p.b) / 2.0;
      }
    }
  }
  // The added term asks for an average excess of 40 per pixel, so that a first frame summing to
  // about zero does not make the ratio trivial to meet.
  EXPECT_GT(green[1], 20 * green[0] + strip.width * strip.FrameHeight() * 40.0);
  // The row between the frames belongs to neither.
  for (int x = 0; x < strip.width; ++x) EXPECT_EQ(At(s.get(), x, strip.FrameHeight()).a, 0) << x;
}

// White value texts go on the rows the knobs print them on; the background (the panel's or the strip's) keeps
// those rows dark and free of labels.
TEST(Artwork, ValueTextRowsStayDarkAndFreeOfLabels) {
  Surface panel = Committed(artwork::kBackground), strip = Committed(artwork::kMeterStrip);
  ASSERT_EQ(cairo_surface_status(panel.get()), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_surface_status(strip.get()), CAIRO_STATUS_SUCCESS);
  int checked = 0;
  for (const artwork::Placement& p : artwork::EditorPlacements()) {
    if (p.kind != artwork::Placement::kKnobWithText) continue;
    ++checked;
    const bool inStrip = p.top >= artwork::kBackground.height;
    cairo_surface_t* s = inStrip ? strip.get() : panel.get();
    const int top = p.textTop - (inStrip ? artwork::kBackground.height : 0);
    double sum = 0, brightest = 0;
    int n = 0;
    for (int y = top + 1; y < top + 13; ++y) {
      for (int x = p.left + 12; x < p.right - 12; ++x) {
        const double l = Luminance(At(s, x, y));
        sum += l;
        brightest = std::max(brightest, l);
        ++n;
      }
    }
    EXPECT_LT(sum / n, 0.1) << p.param;
    EXPECT_LT(brightest, 0.4) << p.param;
  }
  EXPECT_EQ(checked, 12 + 9);  // the panel's and the strip row's
}

// The generator still draws what is committed (within what another cairo or font version
// might change; run `make artwork` after changing it).
TEST(Artwork, GeneratorReproducesTheCommittedImages) {
  const std::vector<artwork::Placement> placements = artwork::EditorPlacements();
  const Surface drawn[] = {artwork::DrawBackground(placements),       artwork::DrawKnobStrip(artwork::kKnob, false),
                           artwork::DrawKnobStrip(artwork::kBipolarKnob, true), artwork::DrawSwitchStrip(),
                           artwork::DrawMeterStrip(placements),       artwork::DrawKnobStrip(artwork::kRowKnob, false)};
  const double tolerance[] = {1.0, 0.5, 0.5, 6.0, 1.0, 0.5};
  static_assert(std::size(drawn) == std::size(artwork::kStrips), "every committed image");
  for (size_t i = 0; i < std::size(drawn); ++i) {
    const Strip& strip = artwork::kStrips[i];
    Surface committed = Committed(strip);
    ASSERT_EQ(cairo_surface_status(committed.get()), CAIRO_STATUS_SUCCESS) << strip.file;
    ASSERT_EQ(cairo_image_surface_get_width(drawn[i].get()), strip.width);
    ASSERT_EQ(cairo_image_surface_get_height(drawn[i].get()), strip.height);
    EXPECT_LT(MeanDifference(drawn[i].get(), committed.get()), tolerance[i]) << strip.file;
  }
}

class FontCaches : public ::testing::Environment {
 public:
  void TearDown() override { artwork::ReleaseFontCaches(); }
};
// Initialising this variable registers the environment before the tests run. GoogleTest takes
// ownership of the object, so it is not deleted here.
const auto* const kFontCaches = ::testing::AddGlobalTestEnvironment(new FontCaches);

}  // namespace
