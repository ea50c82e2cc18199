// Pictures of the editor as 0x00RRGGBB per pixel: what a Tamsor of the test's own draws off-screen, and what an
// X window shows with each channel scaled up from the visual's bits, so the two compare on any screen depth.
#pragma once

// The plug-in's headers before Xlib, whose macros (None, Bool) would break them.
#include "plugin/Tamsor.h"
#include "plugin/gui/IGraphics.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace x11test {

// The whole editor of `plug`, drawn at its current values.
inline std::vector<uint32_t> EditorPixels(Tamsor& plug) {
  std::vector<IRECT> changed;
  plug.GetGUI()->Draw(changed, true);
  cairo_surface_t* s = plug.GetGUI()->Surface();
  cairo_surface_flush(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  std::vector<uint32_t> pixels;
  for (int y = 0; y < Tamsor::kEditorHeight; ++y)
    for (int x = 0; x < Tamsor::kEditorWidth; ++x) {
      uint32_t p;
      std::memcpy(&p, data + y * stride + 4 * x, 4);
      pixels.push_back(p & 0xFFFFFFu);
    }
  return pixels;
}

// The editor-sized top left of window `w`; empty when the server has no image of it.
inline std::vector<uint32_t> WindowPixels(Display* display, Window w) {
  XImage* image = XGetImage(display, w, 0, 0, Tamsor::kEditorWidth, Tamsor::kEditorHeight, AllPlanes, ZPixmap);
  std::vector<uint32_t> pixels;
  if (!image) return pixels;
  const Visual* v = DefaultVisual(display, DefaultScreen(display));
  const auto channel = [](unsigned long p, unsigned long mask) {
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long top = mask >> shift;
    return static_cast<uint32_t>((((p & mask) >> shift) * 255 + top / 2) / top);
  };
  for (int y = 0; y < Tamsor::kEditorHeight; ++y)
    for (int x = 0; x < Tamsor::kEditorWidth; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      pixels.push_back(channel(p, v->red_mask) << 16 | channel(p, v->green_mask) << 8 | channel(p, v->blue_mask));
    }
  XDestroyImage(image);
  return pixels;
}

}  // namespace x11test
