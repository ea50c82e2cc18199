#include "tools/tamsor-render/plot.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tools/tamsor-render/atomic_file.h"
#include "tools/tamsor-render/errors.h"

namespace render {

namespace {

constexpr int kWidth = 1400, kHeight = 600;
constexpr double kFloorDb = -72.0;

struct Colour {
  double r, g, b;
};
constexpr Colour kInk{0.15, 0.15, 0.18}, kGrid{0.87, 0.87, 0.9}, kInput{0.25, 0.45, 0.85}, kKey{0.95, 0.55, 0.1},
    kGain{0.1, 0.6, 0.35}, kUnity{0.6, 0.6, 0.65}, kSecondGain{0.65, 0.2, 0.7};

void setColour(cairo_t* cr, Colour c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// A panel maps data coordinates onto a rectangle of the picture.
struct Panel {
  // The rectangle is in pixels, the ranges below in data units. Both ranges need a lower end below
  // the upper one, as px() and py() divide by the difference.
  double x, y, w, h;
  double x0, x1, y0, y1;
  double px(double v) const { return x + (v - x0) / (x1 - x0) * w; }
  // Cairo's y grows downwards, so the value is measured up from the bottom edge. Values outside
  // the range land on the edge: with y 70, h 250 and -72 to 0 dB, -36 gives 195 and -90 gives 320.
  // NaN passes through the clamp, so callers must filter it.
  double py(double v) const { return y + h - (std::clamp(v, y0, y1) - y0) / (y1 - y0) * h; }
};

void text(cairo_t* cr, double x, double y, const std::string& s, double size, double alignX = 0.0,
          double alignY = 0.0, bool bold = false) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  // Aligns the inked box of the text, not its origin: the bearings are taken off so that 0 puts
  // the left or top edge at the point, 0.5 the centre and 1 the right or bottom edge.
  cairo_move_to(cr, x - alignX * e.width - e.x_bearing, y - alignY * e.height - e.y_bearing);
  cairo_show_text(cr, s.c_str());
}


// A tick step of 1, 2 or 5 times a power of ten giving about `count` ticks over the span.
double tickStep(double span, int count) {
  // The span must be above zero for the logarithm. A span of 72 with count 6 gives raw 12 and p
  // 10; 10 is too small, so the step is 20.
  const double raw = span / count;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * p >= raw) return m * p;
  return 10 * p;
}

void frame(cairo_t* cr, const Panel& p, const std::string& xLabel, const std::string& yLabel, int xTicks, int yTicks) {
  cairo_set_line_width(cr, 1.0);
  const double sx = tickStep(p.x1 - p.x0, xTicks), sy = tickStep(p.y1 - p.y0, yTicks);
  // Starts at the first multiple of the step inside the range: from -72 with step 20 that is -60.
  // The small tolerance keeps the last tick when repeated addition overshoots the end slightly.
  for (double v = std::ceil(p.x0 / sx) * sx; v <= p.x1 + 1e-9; v += sx) {
    setColour(cr, kGrid);
    // The half pixel centres a line of width 1 on one pixel column; on a whole coordinate it would
    // blur over two.
    cairo_move_to(cr, std::round(p.px(v)) + 0.5, p.y);
    cairo_line_to(cr, std::round(p.px(v)) + 0.5, p.y + p.h);
    cairo_stroke(cr);
    setColour(cr, kInk);
    text(cr, p.px(v), p.y + p.h + 6, tickText(v, sx), 11, 0.5, 0.0);
  }
  for (double v = std::ceil(p.y0 / sy) * sy; v <= p.y1 + 1e-9; v += sy) {
    setColour(cr, kGrid);
    cairo_move_to(cr, p.x, std::round(p.py(v)) + 0.5);
    cairo_line_to(cr, p.x + p.w, std::round(p.py(v)) + 0.5);
    cairo_stroke(cr);
    setColour(cr, kInk);
    text(cr, p.x - 6, p.py(v), tickText(v, sy), 11, 1.0, 0.5);
  }
  setColour(cr, kInk);
  cairo_rectangle(cr, p.x + 0.5, p.y + 0.5, p.w, p.h);
  cairo_stroke(cr);
  text(cr, p.x + p.w / 2, p.y + p.h + 22, xLabel, 12, 0.5, 0.0);
  cairo_save(cr);
  // Moves the origin to the label's place and turns it a quarter to read upwards; the save and
  // restore around it keep the turn from later drawing.
  cairo_translate(cr, p.x - 44, p.y + p.h / 2);
  cairo_rotate(cr, -M_PI / 2);
  text(cr, 0, 0, yLabel, 12, 0.5, 0.5);
  cairo_restore(cr);
}

// Draws a trace over time, leaving gaps where values are NaN.
void trace(cairo_t* cr, const Panel& p, const std::vector<double>& v, double step, Colour c, double width) {
  setColour(cr, c);
  cairo_set_line_width(cr, width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // True while the path has a previous point to connect to. A NaN resets it, so the next value
  // starts a new subpath, and one stroke at the end draws them all.
  bool open = false;
  for (size_t i = 0; i < v.size(); ++i) {
    if (std::isnan(v[i])) {
      open = false;
      continue;
    }
    // A value stands for a whole window and is drawn at its middle: with a step of 0.01 s the
    // first lies at 0.005 s.
    const double x = p.px((static_cast<double>(i) + 0.5) * step), y = p.py(v[i]);
    if (open) cairo_line_to(cr, x, y);
    else cairo_move_to(cr, x, y);
    open = true;
  }
  cairo_stroke(cr);
}

void legend(cairo_t* cr, double x, double y, const std::vector<std::pair<std::string, Colour>>& items) {
  for (const auto& [name, c] : items) {
    setColour(cr, c);
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + 22, y);
    cairo_stroke(cr);
    setColour(cr, kInk);
    text(cr, x + 28, y, name, 12, 0.0, 0.5);
    // Measures with the font that text() has just left set in the context, so this has to follow
    // that call. The advance then places the next item.
    cairo_text_extents_t e;
    cairo_text_extents(cr, name.c_str(), &e);
    x += 28 + e.x_advance + 24;
  }
}

// Carries the descriptor into the callback and the errno out of it, since cairo passes on only a
// status.
struct PngSink {
  int fd;
  int error;  // errno of the write that failed, 0 while none has
};

cairo_status_t writeToFd(void* closure, const unsigned char* data, unsigned int length) {
  auto* sink = static_cast<PngSink*>(closure);
  // write() may take fewer bytes than offered, so the rest is offered again.
  while (length > 0) {
    const ssize_t n = ::write(sink->fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno; ENOSPC stands in, which ends the loop and leaves a
      // reason to report.
      sink->error = n < 0 ? errno : ENOSPC;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    data += n;
    length -= static_cast<unsigned int>(n);
  }
  return CAIRO_STATUS_SUCCESS;
}

// True when the font text() selects has a glyph for every character of `s`.
bool hasGlyphs(cairo_t* cr, const char* s) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_glyph_t* glyphs = nullptr;
  int count = 0;
  if (cairo_scaled_font_text_to_glyphs(cairo_get_scaled_font(cr), 0, 0, s, -1, &glyphs, &count, nullptr, nullptr,
                                       nullptr) != CAIRO_STATUS_SUCCESS)
    return false;
  bool all = count > 0;
  for (int i = 0; i < count; ++i) all = all && glyphs[i].index != 0;
  cairo_glyph_free(glyphs);
  return all;
}

bool draw(AtomicFile& file, const PlotData& d) {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight), cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()), cairo_destroy);
  cairo_t* cr = context.get();
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // A font found without the system's font configuration may lack the minus sign; a hyphen then stands in.
  const bool fullFont = hasGlyphs(cr, "\u2212");
  const std::string minus = fullFont ? "\u2212" : "-";
  // Cairo's rasteriser crashes when an allocation fails deep inside it, so, with the fonts loaded, the memory
  // drawing may need is asked for first.
  void* reserve = std::malloc(size_t{4} << 20);
  if (!reserve || cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    std::free(reserve);
    throw ToolError(kExitOutput, "cannot write plot " + quoted(file.target()) + ": out of memory");
  }
  std::free(reserve);

  setColour(cr, kInk);
  text(cr, 24, 18, d.title, 17, 0.0, 0.0, true);

  const double seconds = std::max(d.windowSeconds * static_cast<double>(d.inputDb.size()), d.windowSeconds);
  double gainLo = -12, gainHi = 3;
  for (const auto& trace : d.gainDb)
    for (double g : trace)
      if (!std::isnan(g)) {
        gainLo = std::min(gainLo, g);
        gainHi = std::max(gainHi, g);
      }
  gainLo = std::max(std::floor(gainLo / 6.0) * 6.0, kFloorDb);
  gainHi = std::min(std::ceil(gainHi / 3.0) * 3.0, 48.0);

  const Panel levels{80, 70, 860, 250, 0, seconds, kFloorDb, 0};
  const Panel gain{80, 370, 860, 160, 0, seconds, gainLo, gainHi};
  frame(cr, levels, "", "level (dB)", 10, 6);
  frame(cr, gain, "time (s)", "gain (dB)", 10, 4);
  trace(cr, levels, d.inputDb, d.windowSeconds, kInput, 1.5);
  if (!d.keyDb.empty()) trace(cr, levels, d.keyDb, d.windowSeconds, kKey, 1.5);
  const auto colourOf = [](size_t i) { return i == 0 ? kGain : kSecondGain; };
  for (size_t i = 0; i < d.gainDb.size(); ++i) trace(cr, gain, d.gainDb[i], d.windowSeconds, colourOf(i), 2.0);
  std::vector<std::pair<std::string, Colour>> items{{"input level", kInput}};
  if (!d.keyDb.empty()) items.push_back({"side-chain key level", kKey});
  if (d.channels.empty()) items.push_back({"gain applied (output " + minus + " input)", kGain});
  for (size_t i = 0; i < d.channels.size(); ++i) items.push_back({"gain applied, " + d.channels[i], colourOf(i)});
  legend(cr, 80, 52, items);

  double outHi = 0;
  for (const auto& curve : d.curves)
    for (const auto& [in, out] : curve) outHi = std::max(outHi, out);
  const Panel curve{1040, 70, 320, 460, kFloorDb, 0, kFloorDb, std::min(std::ceil(outHi / 6.0) * 6.0, 48.0)};
  frame(cr, curve, "steady input level (dB)", "steady output level (dB)", 6, 8);
  setColour(cr, kUnity);
  cairo_set_line_width(cr, 1.0);
  const double dash[] = {5.0, 4.0};
  cairo_set_dash(cr, dash, 2, 0);
  cairo_move_to(cr, curve.px(kFloorDb), curve.py(kFloorDb));
  cairo_line_to(cr, curve.px(0), curve.py(0));
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
  for (size_t i = 0; i < d.curves.size(); ++i) {
    setColour(cr, colourOf(i));
    cairo_set_line_width(cr, 2.5);
    bool first = true;
    for (const auto& [in, out] : d.curves[i]) {
      if (first) cairo_move_to(cr, curve.px(in), curve.py(out));
      else cairo_line_to(cr, curve.px(in), curve.py(out));
      first = false;
    }
    cairo_stroke(cr);
  }
  setColour(cr, kInk);
  text(cr, curve.x, 52, "static curve at these settings", 12, 0.0, 0.5);
  std::vector<std::pair<std::string, Colour>> curveItems;
  for (size_t i = 0; i < d.channels.size(); ++i) curveItems.push_back({d.channels[i], colourOf(i)});
  legend(cr, curve.x + 10, curve.y + 14, curveItems);

  PngSink sink{file.fd(), 0};
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface.get(), writeToFd, &sink);
  // With the file writing fine, the encoder fails only for want of memory.
  if (status != CAIRO_STATUS_SUCCESS)
    throw ToolError(kExitOutput, "cannot write plot " + quoted(file.target()) + ": " +
                                     (sink.error ? std::strerror(sink.error)
                                      : status == CAIRO_STATUS_PNG_ERROR || status == CAIRO_STATUS_NO_MEMORY
                                          ? "out of memory"
                                          : cairo_status_to_string(status)));
  return fullFont;
}

}  // namespace

// Counts how often the step must be multiplied by 10 to become whole, up to 6 times: 0.05 becomes
// 0.5, then 5, so two decimals. Values that are zero but for rounding are printed as 0, which
// avoids labels such as "-0.00".
std::string tickText(double v, double step) {
  int decimals = 0;
  for (double s = step; decimals < 6 && std::fabs(s - std::round(s)) > 1e-9 * step; s *= 10) ++decimals;
  char s[32];
  std::snprintf(s, sizeof s, "%.*f", decimals, std::fabs(v) < 1e-9 * step ? 0.0 : v);
  return s;
}

namespace {

// Loads the font configuration as fontconfig would on first use, but without its complaints on stderr, which would
// mix with the tool's own messages; without the system's configuration the standard font folder is searched.
void loadFontConfigurationQuietly() {
  FcConfig* config = FcConfigCreate();
  if (!config) return;
  static const FcChar8 fallback[] =
      "<fontconfig><dir>/usr/share/fonts</dir><dir prefix=\"xdg\">fonts</dir>"
      "<cachedir prefix=\"xdg\">fontconfig</cachedir>"
      "<alias><family>sans-serif</family><prefer><family>DejaVu Sans</family><family>Liberation Sans</family>"
      "<family>Noto Sans</family></prefer></alias></fontconfig>";
  const auto hasFonts = [](FcConfig* c) {
    const FcFontSet* fonts = FcConfigGetFonts(c, FcSetSystem);
    return fonts && fonts->nfont > 0;
  };
  // A configuration file that cannot be read counts as loaded when fontconfig is told not to complain.
  if (!FcConfigParseAndLoad(config, nullptr, FcFalse) || !FcConfigBuildFonts(config) || !hasFonts(config)) {
    FcConfigDestroy(config);
    config = FcConfigCreate();
    if (!config) return;
    FcConfigParseAndLoadFromMemory(config, fallback, FcFalse);
    FcConfigBuildFonts(config);
  }
  // Set also when it found nothing, so that fontconfig does not load (and complain) once more on first use.
  FcConfigSetCurrent(config);
  FcConfigDestroy(config);
}

}  // namespace

bool writePlot(AtomicFile& file, const PlotData& d) {
  // Text drawing fills process-wide font caches that would otherwise stay until exit, where leak checkers see
  // them; they go once the picture is drawn, also when it could not be written.
  struct ReleaseFontCaches {
    ~ReleaseFontCaches() {
      cairo_debug_reset_static_data();
      FcFini();
    }
  } release;
  loadFontConfigurationQuietly();
  return draw(file, d);
}

}  // namespace render
