/*
 * Paints the host strip's small picture into the caller's pixel array: two gain-reduction bars
 * and, where the height allows, the static curves with their thresholds above them. Canvas clips
 * whatever is drawn to the picture. The curves come from the plug-in's StaticGain, one point for
 * each pixel column. The returned surface points into the array, so it holds only until that array
 * changes.
 */
#include "host/lv2/InlineDisplay.h"

#include <algorithm>
#include <cmath>

#include "plugin/IPlugBase.h"

namespace {

constexpr uint32_t kBackground = 0xFF1A1A1A;
constexpr uint32_t kFrame = 0xFF3C3C3C;
constexpr uint32_t kGrid = 0xFF2C2C2C;
constexpr uint32_t kReduction = 0xFFE8862A;  // the knobs' orange
constexpr uint32_t kCurve[2] = {0xFFF0F0F0, 0xFF7FC4FF};
constexpr uint32_t kThreshold = 0xFF808080;
// The bars' scale and the curve's: both axes from kRangeDb below full scale up to 0 dB.
constexpr double kBarDb = 40.0;
constexpr double kRangeDb = 80.0;

struct Canvas {
  uint32_t* p;
  int w, h;
  // Right and bottom are exclusive. Where clipping leaves r below l, the inner max makes the span
  // empty, not reversed.
  void Fill(int l, int t, int r, int b, uint32_t c) {
    l = std::max(l, 0), t = std::max(t, 0), r = std::min(r, w), b = std::min(b, h);
    for (int y = t; y < b; ++y) std::fill(p + y * w + l, p + y * w + std::max(l, r), c);
  }
  void Dot(int x, int y, uint32_t c) {
    if (x >= 0 && x < w && y >= 0 && y < h) p[y * w + x] = c;
  }
  // Bresenham's line with dy kept negative, so one error term serves every direction; when both
  // tests pass, the step is diagonal.
  void Line(int x0, int y0, int x1, int y1, uint32_t c) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    for (int e = dx + dy;;) {
      Dot(x0, y0, c);
      if (x0 == x1 && y0 == y1) break;
      const int e2 = 2 * e;
      if (e2 >= dy) e += dy, x0 += sx;
      if (e2 <= dx) e += dx, y0 += sy;
    }
  }
};

}  // namespace

LV2_Inline_Display_Image_Surface DrawInlinePicture(const IPlugBase& plug, const InlinePicture& picture,
                                                   uint32_t width, uint32_t maxHeight, std::vector<uint32_t>& pixels) {
  const int w = static_cast<int>(std::clamp<uint32_t>(width, 1, 1024));
  // A square curve above two bars where the strip allows it, else the bars alone.
  const int bars = 14;
  // A width of 100 with 200 allowed gives a height of 114: the bars then start at row 100 and are
  // 5 pixels high each.
  const int h = static_cast<int>(std::clamp<uint32_t>(std::min<uint32_t>(maxHeight, static_cast<uint32_t>(w + bars)), 1, 1024));
  pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), kBackground);
  Canvas c{pixels.data(), w, h};

  const int barTop = h >= 48 ? h - bars : 0;
  const int barH = std::max(1, (h - barTop - 3) / 2);
  for (int ch = 0; ch < 2; ++ch) {
    const int t = barTop + 1 + ch * (barH + 1);
    c.Fill(1, t, w - 1, t + barH, kFrame);
    if (!picture.shown[ch]) continue;
    // 10 dB of reduction is a quarter of the scale: 25 pixels at a width of 102.
    const double f = std::clamp(picture.reductionDb[ch] / kBarDb, 0.0, 1.0);
    // Reduction grows from the right edge leftwards, as on the editor's meters.
    const int len = static_cast<int>(std::lround(f * (w - 2)));
    c.Fill(w - 1 - len, t, w - 1, t + barH, kReduction);
  }
  // At a height of 48 barTop is exactly 34, and below that it is 0. Past this point the width is
  // at least 34 too, so `size` is at least 32 and the divisions by size - 1 are sound.
  if (barTop < 34) return {reinterpret_cast<unsigned char*>(pixels.data()), w, h, w * 4};

  const int size = std::min(w - 2, barTop - 2);
  const int l = (w - size) / 2, t = 1;
  auto x = [&](double db) { return l + static_cast<int>(std::lround((db + kRangeDb) / kRangeDb * (size - 1))); };
  auto y = [&](double db) {
    return t + size - 1 - static_cast<int>(std::lround(std::clamp((db + kRangeDb) / kRangeDb, 0.0, 1.0) * (size - 1)));
  };
  c.Fill(l, t, l + size, t + size, kGrid);
  c.Line(x(-kRangeDb), y(-kRangeDb), x(0), y(0), kFrame);
  // Counts down so that channel 0's curve lies on top where the two meet.
  for (int ch = picture.linked ? 0 : 1; ch >= 0; --ch) {
    // Linked, channel 1's expander drives both.
    const bool drawn = picture.linked ? picture.shown[0] || picture.shown[1] : picture.shown[ch];
    if (!drawn) continue;
    const int tx = x(std::max(picture.thresholdDb[ch], -kRangeDb));
    c.Line(tx, t, tx, t + size - 1, kThreshold);
    int px = 0, py = 0;
    for (int i = 0; i < size; ++i) {
      const double in = -kRangeDb + kRangeDb * i / (size - 1);
      // StaticGain is given a power, hence the 10: -20 dB becomes 0.01. The gain it returns is an
      // amplitude factor, hence the 20 below.
      const double g = plug.StaticGain(ch, std::pow(10.0, in / 10.0));
      const double out = g > 0 ? in + 20.0 * std::log10(g) : -HUGE_VAL;
      const int qy = y(std::max(out, -kRangeDb - 1));
      if (i > 0) c.Line(px, py, l + i, qy, kCurve[ch]);
      px = l + i, py = qy;
    }
  }
  return {reinterpret_cast<unsigned char*>(pixels.data()), w, h, w * 4};
}
