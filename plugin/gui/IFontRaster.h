#pragma once

#include <memory>

#include "plugin/gui/IPicture.h"

// Text as the platform's font machinery draws it (FreeType through cairo on Linux, GDI on Windows):
// one line, measured and turned into coverage. The face is asked for by name, with a sans of the
// same weight where the system lacks it. Faces are kept for the rasteriser's life. Editor thread.
class IFontRaster {
 public:
  struct Metrics {
    double advance = 0.0;  // pen travel over the whole line
    double ascent = 0.0;   // the face's, above the baseline
  };

  IFontRaster();
  ~IFontRaster();
  IFontRaster(const IFontRaster&) = delete;
  IFontRaster& operator=(const IFontRaster&) = delete;

  Metrics Measure(const IText& style, const char* text);
  // The coverage of `text` with its pen starting at (x, baseline), whole pixels.
  void Rasterize(const IText& style, const char* text, int x, int baseline, ICoverage& out);

 private:
  struct Faces;
  std::unique_ptr<Faces> mFaces;
};
