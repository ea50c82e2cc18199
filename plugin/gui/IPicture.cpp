/*
 * Draws in software into 32-bit premultiplied pictures: copies, blends, rectangle fills, and
 * smooth-edged lines and discs. Each drawing call cuts its target to the clip and the picture's
 * bounds first, so the pixel loops need no checks of their own. Lines and discs are first built as
 * a mask of one coverage byte per pixel, which FillCoverage then blends in one colour. Colours are
 * premultiplied before blending, so Over serves pixels, fills and masks alike.
 */
#include "plugin/gui/IPicture.h"

#include <algorithm>
#include <cmath>

namespace {

// Premultiplied source over destination, one channel at a time; the source's alpha is its top byte.
inline uint32_t Over(uint32_t s, uint32_t d) {
  const uint32_t inv = 255 - (s >> 24);
  if (inv == 0) return s;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t c = (s >> shift & 0xFF) + MulUn8(d >> shift & 0xFF, inv);
    // The cap matters when a source channel exceeds its alpha: 200 at alpha 100 over 255 would
    // come to about 355 and spill into the next channel.
    out |= (c > 255 ? 255 : c) << shift;
  }
  return out;
}

// Alpha is scaled along with the colours, so the result is still premultiplied.
inline uint32_t Scale(uint32_t p, uint32_t w) {
  return MulUn8(p >> 24, w) << 24 | MulUn8(p >> 16 & 0xFF, w) << 16 | MulUn8(p >> 8 & 0xFF, w) << 8 |
         MulUn8(p & 0xFF, w);
}

uint32_t Premultiplied(const IColor& c) {
  // Components outside 0 to 255 are clamped before packing, as they would otherwise run into the
  // neighbouring byte.
  const auto clamp = [](int v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  const uint32_t a = clamp(c.A);
  return a << 24 | MulUn8(clamp(c.R), a) << 16 | MulUn8(clamp(c.G), a) << 8 | MulUn8(clamp(c.B), a);
}

// The part of dest that src has pixels for, inside clip and dst.
IRECT Placed(const IPicture& dst, const IRECT& clip, const IPicture& src, int sx, int sy, const IRECT& dest) {
  // Right and bottom limits, where the source runs out: 10 columns read from sx 4 into dest.L 20
  // end before column 26.
  const IRECT source{dest.L, dest.T, dest.L + src.w - sx, dest.T + src.h - sy};
  // Left and top limits for a negative sx or sy: with sx -3 drawing starts 3 columns into dest.
  const IRECT sourceStart{dest.L - sx, dest.T - sy, dest.R, dest.B};
  return dest.Intersect(source).Intersect(sourceStart).Intersect(clip).Intersect(dst.Bounds());
}

}  // namespace

uint32_t WeightUn8(float weight) {
  // Written as a negation so that NaN also gives 0. Further down, 0.5 becomes 32768 and then 128.
  if (!(weight > 0.0f)) return 0;
  if (weight >= 1.0f) return 255;
  // An opacity goes through 16 bits on its way to 8, as in the usual compositing libraries.
  return static_cast<uint32_t>(weight * 65535.0f + 0.5f) >> 8;
}

void CopyPixels(IPicture& dst, const IRECT& clip, const IPicture& src, int sx, int sy, const IRECT& dest) {
  const IRECT r = Placed(dst, clip, src, sx, sy, dest);
  for (int y = r.T; y < r.B; ++y) {
    // Columns cut off on the left are skipped in the source too: with dest.L 20, sx 4 and r.L 23,
    // reading starts at column 7.
    const uint32_t* s = src.Row(y - dest.T + sy) + (r.L - dest.L + sx);
    uint32_t* d = dst.Row(y) + r.L;
    for (int x = 0; x < r.W(); ++x) d[x] = s[x];
  }
}

void BlendPixels(IPicture& dst, const IRECT& clip, const IPicture& src, int sx, int sy, const IRECT& dest,
                 uint32_t weight) {
  const IRECT r = Placed(dst, clip, src, sx, sy, dest);
  if (weight == 0) return;
  for (int y = r.T; y < r.B; ++y) {
    const uint32_t* s = src.Row(y - dest.T + sy) + (r.L - dest.L + sx);
    uint32_t* d = dst.Row(y) + r.L;
    for (int x = 0; x < r.W(); ++x) d[x] = Over(weight == 255 ? s[x] : Scale(s[x], weight), d[x]);
  }
}

void FillRect(IPicture& dst, const IRECT& clip, const IRECT& rect, const IColor& color) {
  const IRECT r = rect.Intersect(clip).Intersect(dst.Bounds());
  const uint32_t s = Premultiplied(color);
  for (int y = r.T; y < r.B; ++y) {
    uint32_t* d = dst.Row(y);
    for (int x = r.L; x < r.R; ++x) d[x] = Over(s, d[x]);
  }
}

void FillCoverage(IPicture& dst, const IRECT& clip, const ICoverage& coverage, const IColor& color) {
  const IRECT area{coverage.x, coverage.y, coverage.x + coverage.w, coverage.y + coverage.h};
  const IRECT r = area.Intersect(clip).Intersect(dst.Bounds());
  const uint32_t s = Premultiplied(color);
  for (int y = r.T; y < r.B; ++y) {
    // Shifted by coverage.x so that the mask is indexed with the picture's own columns.
    const uint8_t* m = coverage.a.data() + static_cast<size_t>(y - coverage.y) * coverage.w - coverage.x;
    uint32_t* d = dst.Row(y);
    for (int x = r.L; x < r.R; ++x)
      if (m[x]) d[x] = Over(m[x] == 255 ? s : Scale(s, m[x]), d[x]);
  }
}

namespace {

// Coverage of a pixel whose centre lies `inside` pixels within a straight edge (negative: outside).
inline uint8_t EdgeCoverage(float inside) {
  // A ramp one pixel wide: half a pixel inside gives 255, on the edge 128, half a pixel outside 0.
  const float c = inside + 0.5f;
  return static_cast<uint8_t>(c <= 0.0f ? 0 : c >= 1.0f ? 255 : static_cast<int>(c * 255.0f + 0.5f));
}

float SegmentDistance(float px, float py, float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
  // Clamping t measures to the nearer end point beyond the segment, which gives lines round ends.
  // Two equal points have no length to divide by and are treated as one point.
  float t = len2 > 0.0f ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0.0f;
  t = std::min(1.0f, std::max(0.0f, t));
  const float ex = px - (ax + t * dx), ey = py - (ay + t * dy);
  return std::sqrt(ex * ex + ey * ey);
}

}  // namespace

void StrokePolyline(IPicture& dst, const IRECT& clip, const IPoint* points, int count, float width,
                    const IColor& color) {
  // A NaN width is refused here too.
  if (!points || count < 2 || !(width > 0.0f)) return;
  const float half = width / 2.0f;
  const int reach = static_cast<int>(std::ceil(half + 1.0f));
  float minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
  for (int i = 1; i < count; ++i) {
    minX = std::min(minX, points[i].x);
    maxX = std::max(maxX, points[i].x);
    minY = std::min(minY, points[i].y);
    maxY = std::max(maxY, points[i].y);
  }
  const IRECT box = IRECT{static_cast<int>(std::floor(minX)) - reach, static_cast<int>(std::floor(minY)) - reach,
                          static_cast<int>(std::ceil(maxX)) + reach + 1, static_cast<int>(std::ceil(maxY)) + reach + 1}
                        .Intersect(clip)
                        .Intersect(dst.Bounds());
  if (box.Empty()) return;
  // The nearest segment decides, so joins and overlaps are covered once.
  ICoverage coverage;
  coverage.Reset(box);
  for (int i = 0; i + 1 < count; ++i) {
    // Points name pixels by index; the half moves them to pixel centres, so (3, 3) is centred on
    // that pixel.
    const float ax = points[i].x + 0.5f, ay = points[i].y + 0.5f;
    const float bx = points[i + 1].x + 0.5f, by = points[i + 1].y + 0.5f;
    // Visits only pixels near this segment, with one spare on each side for the soft edge, instead
    // of the whole box for every segment.
    const IRECT seg = IRECT{static_cast<int>(std::floor(std::min(ax, bx) - half)) - 1,
                            static_cast<int>(std::floor(std::min(ay, by) - half)) - 1,
                            static_cast<int>(std::ceil(std::max(ax, bx) + half)) + 1,
                            static_cast<int>(std::ceil(std::max(ay, by) + half)) + 1}
                          .Intersect(box);
    for (int y = seg.T; y < seg.B; ++y)
      for (int x = seg.L; x < seg.R; ++x) {
        const uint8_t c = EdgeCoverage(half - SegmentDistance(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, ax, ay, bx, by));
        uint8_t& a = coverage.a[static_cast<size_t>(y - box.T) * coverage.w + (x - box.L)];
        a = std::max(a, c);
      }
  }
  // Blending once, after all segments are merged, keeps a translucent colour even where they meet.
  FillCoverage(dst, clip, coverage, color);
}

void FillDisc(IPicture& dst, const IRECT& clip, float x, float y, float radius, const IColor& color) {
  if (!(radius > 0.0f)) return;
  const float cx = x + 0.5f, cy = y + 0.5f;
  const IRECT box = IRECT{static_cast<int>(std::floor(cx - radius)) - 1, static_cast<int>(std::floor(cy - radius)) - 1,
                          static_cast<int>(std::ceil(cx + radius)) + 1, static_cast<int>(std::ceil(cy + radius)) + 1}
                        .Intersect(clip)
                        .Intersect(dst.Bounds());
  if (box.Empty()) return;
  ICoverage coverage;
  coverage.Reset(box);
  // Coverage follows from the distance to the centre: with radius 3.5 on a whole pixel, a pixel 3
  // columns away is full and one 4 away is empty.
  for (int py = box.T; py < box.B; ++py)
    for (int px = box.L; px < box.R; ++px) {
      const float dx = static_cast<float>(px) + 0.5f - cx, dy = static_cast<float>(py) + 0.5f - cy;
      coverage.a[static_cast<size_t>(py - box.T) * coverage.w + (px - box.L)] =
          EdgeCoverage(radius - std::sqrt(dx * dx + dy * dy));
    }
  FillCoverage(dst, clip, coverage, color);
}
