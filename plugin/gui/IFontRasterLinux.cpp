/*
 * Measures one line of text and turns it into a coverage mask, using fontconfig to pick a face and
 * cairo to draw it. Measuring and drawing both go through the same selection step, so the extents
 * that size the mask come from the same face, size and options as the glyphs drawn into it. Faces
 * are looked up once per style and kept until the rasteriser goes; the drawing contexts last for a
 * single call.
 */
#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "plugin/gui/IFontRaster.h"
#include "plugin/gui/IGraphics.h"

struct IFontRaster::Faces {
  std::vector<std::pair<std::string, cairo_font_face_t*>> faces;
  ~Faces() {
    for (auto& f : faces) cairo_font_face_destroy(f.second);
  }

  cairo_font_face_t* Get(const IText& style) {
    // Size is left out of the key because a cairo face is scalable: one entry serves every size,
    // which Select sets on the context.
    const std::string key = style.font + (style.bold ? ":bold" : "") + (style.italic ? ":italic" : "");
    for (auto& f : faces)
      if (f.first == key) return f.second;
    // Verdana and its like are missing on most Linux systems.
    FcPattern* pattern = FcPatternCreate();
    for (const char* family : {style.font.c_str(), "DejaVu Sans", "sans-serif"})
      FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, style.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, style.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(match ? match : pattern);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    // Until the list holds the face nothing else would release it, so a failed insertion has to
    // destroy it before passing the exception on.
    try {
      faces.emplace_back(key, face);
    } catch (...) {
      cairo_font_face_destroy(face);
      throw;
    }
    // The list keeps the reference; callers must not destroy the face.
    return face;
  }

  void Select(cairo_t* cr, const IText& style) {
    cairo_set_font_face(cr, Get(style));
    cairo_set_font_size(cr, style.size);
    SetFixedFontOptions(cr);
  }
};

void SetFixedFontOptions(cairo_t* cr) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  // Metric hinting rounds advances to whole device pixels, so changing it shifts measured widths
  // as well as the look.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
}

namespace {
// A scratch context for measuring: no pixels of its own.
struct Scratch {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(surface);
  ~Scratch() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};
}  // namespace

IFontRaster::IFontRaster() : mFaces(std::make_unique<Faces>()) {}
// Defined here, where Faces is complete, as unique_ptr needs to delete it.
IFontRaster::~IFontRaster() = default;

IFontRaster::Metrics IFontRaster::Measure(const IText& style, const char* text) {
  Scratch s;
  mFaces->Select(s.cr, style);
  cairo_text_extents_t ext;
  cairo_text_extents(s.cr, text, &ext);
  cairo_font_extents_t font;
  cairo_font_extents(s.cr, &font);
  return {ext.x_advance, font.ascent};
}

void IFontRaster::Rasterize(const IText& style, const char* text, int x, int baseline, ICoverage& out) {
  out = ICoverage{};
  Scratch s;
  mFaces->Select(s.cr, style);
  cairo_text_extents_t ext;
  cairo_text_extents(s.cr, text, &ext);
  // Blank text such as spaces has an advance but no ink, and leaves the coverage empty.
  if (ext.width <= 0 || ext.height <= 0) return;
  // The ink's box with a pixel of margin for antialiasing.
  const int left = static_cast<int>(std::floor(ext.x_bearing)) - 1;
  // Bearings are relative to the pen, y downwards: y_bearing -9.3 and height 12.1 give top -11 and
  // h 15.
  const int top = static_cast<int>(std::floor(ext.y_bearing)) - 1;
  const int w = static_cast<int>(std::ceil(ext.x_bearing + ext.width)) + 1 - left;
  const int h = static_cast<int>(std::ceil(ext.y_bearing + ext.height)) + 1 - top;
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_t* cr = cairo_create(mask);
  mFaces->Select(cr, style);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  // Puts the pen where the ink's box starts at the mask's corner.
  cairo_move_to(cr, -left, -top);
  cairo_show_text(cr, text);
  cairo_destroy(cr);
  cairo_surface_flush(mask);
  if (cairo_surface_status(mask) == CAIRO_STATUS_SUCCESS) {
    const unsigned char* data = cairo_image_surface_get_data(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    out.Reset({x + left, baseline + top, x + left + w, baseline + top + h});
    // Cairo pads A8 rows to its stride, while the coverage is packed at w per row.
    for (int y = 0; y < h; ++y)
      for (int i = 0; i < w; ++i) out.a[static_cast<size_t>(y) * w + i] = data[y * stride + i];
  }
  cairo_surface_destroy(mask);
}
