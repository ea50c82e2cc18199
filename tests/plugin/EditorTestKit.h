#pragma once

#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TamsorTestKit.h"
#include "plugin/gui/IGraphics.h"

// Tamsor whose edit notifications and menu requests are recorded, in order, as text:
// "begin 4", "perform 4 0.5", "end 4", "menu 4 300 120".
class RecordingTamsor : public TamsorProbe {
 public:
  void BeginInformHostOfParamChange(int idx) override { Record("begin " + std::to_string(idx)); }
  void InformHostOfParamChange(int idx, double normalized) override {
    char text[64];
    std::snprintf(text, sizeof text, "perform %d %g", idx, normalized);
    Record(text);
    // The value is set before the host hears of it, and the lock is no longer held.
    valueSetFirst = valueSetFirst && GetParam(idx)->GetNonNormalized(normalized) == GetParam(idx)->Value();
    if (lockChecks < 16) lockFree = lockFree && !HeldByThisThread(), ++lockChecks;  // a thread each: a few suffice
  }
  void EndInformHostOfParamChange(int idx) override { Record("end " + std::to_string(idx)); }
  bool PopupParamMenu(int idx, int x, int y) override {
    Record("menu " + std::to_string(idx) + " " + std::to_string(x) + " " + std::to_string(y));
    return true;
  }

  std::vector<std::string> Take() { return std::exchange(events, {}); }
  IGraphics& Gui() { return *GetGUI(); }

  std::vector<std::string> events;
  bool valueSetFirst = true;
  bool lockFree = true;
  int lockChecks = 0;

 private:
  void Record(std::string e) { events.push_back(std::move(e)); }
  // The lock is recursive, so only another thread can tell whether this one holds it.
  bool HeldByThisThread() {
    bool free = false;
    std::thread([&] {
      if (PluginLock().try_lock()) {
        free = true;
        PluginLock().unlock();
      }
    }).join();
    return !free;
  }
};

// ARGB32 pixels copied out of a cairo image surface.
struct Pixels {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  uint32_t At(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

inline Pixels Read(cairo_surface_t* s, IRECT r) {
  cairo_surface_flush(s);
  Pixels p{r.W(), r.H(), {}};
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = r.T; y < r.B; ++y)
    for (int x = r.L; x < r.R; ++x) p.px.push_back(reinterpret_cast<const uint32_t*>(data + y * stride)[x]);
  return p;
}

inline Pixels Crop(const Pixels& p, IRECT r) {
  Pixels c{r.W(), r.H(), {}};
  for (int y = r.T; y < r.B; ++y)
    for (int x = r.L; x < r.R; ++x) c.px.push_back(p.At(x, y));
  return c;
}

inline Pixels ReadAll(cairo_surface_t* s) {
  return Read(s, {0, 0, cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)});
}

// A committed image read with cairo's own PNG reader, independently of the module's embedded copy.
inline Pixels ReferenceImage(const std::string& name) {
  cairo_surface_t* s = cairo_image_surface_create_from_png((std::string(TAMSOR_SOURCE_DIR) + "/" + name).c_str());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) std::abort();
  Pixels p = ReadAll(s);
  cairo_surface_destroy(s);
  return p;
}

// Frame k (from 1) of a strip of n frames: h / n rows from row (int)(h * (k - 1) / n + 0.5).
inline Pixels Frame(const Pixels& strip, int k, int n) {
  const int top = static_cast<int>(strip.h * (k - 1.0) / n + 0.5);
  return Crop(strip, {0, top, strip.w, top + strip.h / n});
}

// src over dst with the opacity weight, per premultiplied channel.
inline Pixels Over(const Pixels& src, const Pixels& dst, double weight) {
  Pixels out = dst;
  for (size_t i = 0; i < src.px.size(); ++i) {
    uint32_t p = 0;
    const double sa = (src.px[i] >> 24) * weight / 255.0;
    for (int shift = 0; shift < 32; shift += 8) {
      const double s = (src.px[i] >> shift & 0xFF) * weight, d = dst.px[i] >> shift & 0xFF;
      p |= static_cast<uint32_t>(s + d * (1.0 - sa) + 0.5) << shift;
    }
    out.px[i] = p;
  }
  return out;
}

// Largest difference of one channel between two pictures of the same size.
inline int MaxChannelDifference(const Pixels& a, const Pixels& b) {
  if (a.w != b.w || a.h != b.h) return 256;
  int m = 0;
  for (size_t i = 0; i < a.px.size(); ++i)
    for (int shift = 0; shift < 32; shift += 8)
      m = std::max(m, std::abs(static_cast<int>(a.px[i] >> shift & 0xFF) - static_cast<int>(b.px[i] >> shift & 0xFF)));
  return m;
}

inline IRECT Offset(IRECT r, int dx, int dy) { return {r.L + dx, r.T + dy, r.R + dx, r.B + dy}; }
