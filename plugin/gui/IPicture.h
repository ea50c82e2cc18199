#pragma once

#include <cstdint>
#include <vector>

#include "plugin/gui/IControl.h"

// Premultiplied ARGB pixels, one native 0xAARRGGBB word each, rows top first without padding: the
// editor's off-screen picture and its decoded images, the same on every platform. The compositing
// below is the only blending code of the editor, so a picture does not depend on which platform
// drew it; only the coverage of text glyphs comes from the platform.
struct IPicture {
  int w = 0, h = 0;
  std::vector<uint32_t> px;

  IPicture() = default;
  IPicture(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * height, 0) {}
  uint32_t* Row(int y) { return px.data() + static_cast<size_t>(y) * w; }
  const uint32_t* Row(int y) const { return px.data() + static_cast<size_t>(y) * w; }
  IRECT Bounds() const { return {0, 0, w, h}; }
};

// Coverage of a line of text, 0 to 255 per pixel; (x, y) is where its top-left pixel lands.
struct ICoverage {
  int x = 0, y = 0, w = 0, h = 0;
  std::vector<uint8_t> a;

  // Covers `area`, nothing of it yet.
  void Reset(const IRECT& area) {
    x = area.L, y = area.T, w = area.W(), h = area.H();
    a.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  }
  IRECT Area() const { return {x, y, x + w, y + h}; }
};

// round(a * b / 255) for a, b in 0..255.
inline uint32_t MulUn8(uint32_t a, uint32_t b) {
  const uint32_t t = a * b + 0x80;
  return (t + (t >> 8)) >> 8;
}

// The 8-bit weight a float opacity stands for.
uint32_t WeightUn8(float weight);

// Each operation draws only inside `clip` and the picture.
// The pixels of src from (sx, sy) on, placed with their (sx, sy) at dest's top-left and cut to dest.
void CopyPixels(IPicture& dst, const IRECT& clip, const IPicture& src, int sx, int sy, const IRECT& dest);
// The same pixels composited over what is there, their opacity scaled by weight (0..255).
void BlendPixels(IPicture& dst, const IRECT& clip, const IPicture& src, int sx, int sy, const IRECT& dest,
                 uint32_t weight);
// A colour (straight alpha) composited over r.
void FillRect(IPicture& dst, const IRECT& clip, const IRECT& r, const IColor& color);
// A colour composited over dst through the coverage.
void FillCoverage(IPicture& dst, const IRECT& clip, const ICoverage& coverage, const IColor& color);
// Antialiased shapes through pixel centres: a line of `width` through the points (round joins and ends), and
// a disc around (x + 0.5, y + 0.5). A pixel's coverage is the part of a one-pixel box around its centre that
// lies within the shape, taken along the distance from the shape's edge.
void StrokePolyline(IPicture& dst, const IRECT& clip, const IPoint* points, int count, float width,
                    const IColor& color);
void FillDisc(IPicture& dst, const IRECT& clip, float x, float y, float radius, const IColor& color);
