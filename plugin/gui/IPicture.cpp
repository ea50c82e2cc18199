#include "plugin/gui/IPicture.h"

namespace {

// Premultiplied source over destination, one channel at a time; the source's alpha is its top byte.
inline uint32_t Over(uint32_t s, uint32_t d) {
  const uint32_t inv = 255 - (s >> 24);
  if (inv == 0) return s;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t c = (s >> shift & 0xFF) + MulUn8(d >> shift & 0xFF, inv);
    out |= (c > 255 ? 255 : c) << shift;
  }
  return out;
}

inline uint32_t Scale(uint32_t p, uint32_t w) {
  return MulUn8(p >> 24, w) << 24 | MulUn8(p >> 16 & 0xFF, w) << 16 | MulUn8(p >> 8 & 0xFF, w) << 8 |
         MulUn8(p & 0xFF, w);
}

uint32_t Premultiplied(const IColor& c) {
  const auto clamp = [](int v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  const uint32_t a = clamp(c.A);
  return a << 24 | MulUn8(clamp(c.R), a) << 16 | MulUn8(clamp(c.G), a) << 8 | MulUn8(clamp(c.B), a);
}

// The part of dest that src has pixels for, inside clip and dst.
IRECT Placed(const IPicture& dst, const IRECT& clip, const IPicture& src, int sx, int sy, const IRECT& dest) {
  const IRECT source{dest.L, dest.T, dest.L + src.w - sx, dest.T + src.h - sy};
  const IRECT sourceStart{dest.L - sx, dest.T - sy, dest.R, dest.B};
  return dest.Intersect(source).Intersect(sourceStart).Intersect(clip).Intersect(dst.Bounds());
}

}  // namespace

uint32_t WeightUn8(float weight) {
  if (!(weight > 0.0f)) return 0;
  if (weight >= 1.0f) return 255;
  // An opacity goes through 16 bits on its way to 8, as in the usual compositing libraries.
  return static_cast<uint32_t>(weight * 65535.0f + 0.5f) >> 8;
}

void CopyPixels(IPicture& dst, const IRECT& clip, const IPicture& src, int sx, int sy, const IRECT& dest) {
  const IRECT r = Placed(dst, clip, src, sx, sy, dest);
  for (int y = r.T; y < r.B; ++y) {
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
    const uint8_t* m = coverage.a.data() + static_cast<size_t>(y - coverage.y) * coverage.w - coverage.x;
    uint32_t* d = dst.Row(y);
    for (int x = r.L; x < r.R; ++x)
      if (m[x]) d[x] = Over(m[x] == 255 ? s : Scale(s, m[x]), d[x]);
  }
}
