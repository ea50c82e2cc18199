/*
 * Draws the editor's images with cairo and writes each as a PNG. WriteAll first builds a plug-in
 * instance to read where its controls sit, then hands those placements to DrawBackground and
 * DrawMeterStrip, so that wells, labels and seams follow the real layout. The knob and switch
 * strips need no placements: they stack their frames from top to bottom, each clipped to its own
 * rectangle. FillMetal overwrites whole surfaces, so it has to run before other drawing on them.
 * Text helpers measure and draw with the font last set by UseFont, and ReleaseFontCaches belongs
 * after all drawing.
 */
#include "tools/make-artwork/artwork.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <random>

#include "plugin/Tamsor.h"
#include "plugin/gui/IGraphics.h"
#include "plugin/gui/IKnobMultiControlText.h"
#include "plugin/gui/MeterStripLayout.h"

namespace artwork {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Components run from 0 to 1 when used as a cairo colour. kMetalTint is a multiplier instead, so
// its blue may exceed 1; FillMetal clamps the product.
struct Rgb {
  double r, g, b;
};

// Brushed metal: a horizontal fade from light to black, modulated per row and by long
// horizontal streaks.
constexpr std::uint32_t kStreakSeed = 20261221u;
constexpr double kMetalLeft = 0.66;       // brightness at the left edge
constexpr double kMetalRight = 0.012;     // and at the right edge
constexpr double kMetalFadePower = 1.35;  // > 1: the dark side comes on gradually
constexpr double kRowVariation = 0.045;
constexpr double kStreakLength = 55.0;  // pixels over which a streak changes
constexpr double kStreakDepth = 0.07;
constexpr double kGrain = 0.018;
constexpr Rgb kMetalTint{0.97, 0.99, 1.03};

// Texts: the title and its subtitle at the top left, labels under the controls.
constexpr const char* kTitle = "Tamsor";
constexpr const char* kSubtitle = "SIDE-CHAIN EXPANDER";
constexpr double kTitleSize = 25.0, kTitleLeft = 26.0, kTitleBaseline = 30.0;
constexpr double kSubtitleSize = 9.0;
constexpr double kLabelSize = 11.0;
constexpr double kScaleSize = 8.0;
constexpr double kRowTitleSize = 9.0;
constexpr int kLabelGap = 3;  // rows between a control (or its row's lowest control) and its label

// The background's furniture around the knobs.
constexpr double kWellRadius = 38.0;
constexpr int kDisplayInset = 7;  // value-text plate: columns kept free at either side
constexpr int kDisplayRows = 16;
constexpr double kScrewRadius = 4.0, kScrewInset = 11.0;

// The knob: one 78 x 78 frame, the pointer turning clockwise over kTravel from kStartClock.
// Angles are clock angles in degrees: 0 at 12 o'clock, growing clockwise.
constexpr double kStartClock = 210.0;  // 7 o'clock
constexpr double kTravel = 300.0;      // to 5 o'clock
constexpr int kLights = 20;
constexpr double kLightRing = 33.5, kLightRadius = 2.3;
constexpr double kSmallLightGrowth = 1.4;
constexpr double kCentreMarkRadius = 1.0;  // bipolar strip
constexpr double kGlowRadius = 5.0;  // stays inside the frame: kLightRing + kGlowRadius < 39
constexpr double kSkirtRadius = 26.0, kCapRadius = 21.0;
constexpr double kPointerInner = 6.0, kPointerOuter = 18.5;
// Keep this even: the ridges alternate dark and light around a closed circle, and an odd count
// would put two dark ones side by side.
constexpr int kKnurls = 60;
constexpr Rgb kOrange{1.0, 0.55, 0.08};
constexpr Rgb kLightOff{0.13, 0.085, 0.05};
constexpr Rgb kLightOn{1.0, 0.63, 0.16};

// The switch: OFF dark, ON lit green.
constexpr double kSwitchCorner = 3.0;
constexpr double kSwitchTextSize = 8.5;

// Cairo's angles: 0 at 3 o'clock, clockwise on a y-down surface.
double CairoAngle(double clockDegrees) { return (clockDegrees - 90.0) * kPi / 180.0; }

// Does not clamp t; DrawLight passes a level that LightLevel has already limited to 0 to 1.
double Mix(double a, double b, double t) { return a + (b - a) * t; }

void SetSource(cairo_t* cr, Rgb c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

struct Stop {
  double offset, r, g, b, a;
};

// Makes the new gradient the source (the context keeps it alive).
void UseGradient(cairo_t* cr, cairo_pattern_t* gradient, std::initializer_list<Stop> stops) {
  for (const Stop& s : stops) cairo_pattern_add_color_stop_rgba(gradient, s.offset, s.r, s.g, s.b, s.a);
  cairo_set_source(cr, gradient);
  // Gives up the caller's reference, so callers pass a newly created pattern and must not touch it
  // afterwards.
  cairo_pattern_destroy(gradient);
}

cairo_pattern_t* Vertical(double top, double bottom) { return cairo_pattern_create_linear(0, top, 0, bottom); }

// Strokes the path as the edge of a recess lit from above: dark at the top, light at the bottom.
void StrokeRecessEdge(cairo_t* cr, double top, double bottom, double dark, double light) {
  // The stroke uses up the path. A caller that also wants the shape filled has to do so first,
  // with a fill that preserves the path.
  UseGradient(cr, Vertical(top, bottom), {{0, 0, 0, 0, dark}, {1, 1, 1, 1, light}});
  cairo_set_line_width(cr, 1.0);
  cairo_stroke(cr);
}

void Circle(cairo_t* cr, double x, double y, double r) {
  // Without a new sub-path, cairo_arc would draw a line from the current point, for instance the
  // end of the last text, to the start of the circle.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, r, 0.0, 2.0 * kPi);
}

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  // Four quarter arcs, clockwise from the top right; cairo_arc adds the straight sides between
  // them by itself. The radius must not exceed half the shorter side, or the arcs overlap.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

// The kit's fixed font settings, so the artwork is drawn as the editor draws its texts.
void UseFont(cairo_t* cr, double size) {
  cairo_select_font_face(cr, kFontFace, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  SetFixedFontOptions(cr);
}

// White text with a dark halo, readable on the light and the dark end of the metal.
void EmbossedText(cairo_t* cr, const char* text, double x, double baseline, Rgb colour, double alpha = 1.0) {
  // Uses the font already set on the context, so UseFont has to come first. The halo is the text's
  // outline, shifted by 0.7 and 1.0: a wide faint stroke, then a stronger fill of the same path,
  // then the coloured text on top.
  cairo_save(cr);
  cairo_move_to(cr, x + 0.7, baseline + 1.0);
  cairo_text_path(cr, text);
  cairo_set_line_width(cr, 2.2);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.45 * alpha);
  cairo_stroke_preserve(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.8 * alpha);
  cairo_fill(cr);
  cairo_move_to(cr, x, baseline);
  SetSource(cr, colour, alpha);
  cairo_show_text(cr, text);
  cairo_restore(cr);
}

// A label centred on cx whose glyph box starts at row top.
void Label(cairo_t* cr, const char* text, double cx, double top) {
  // Has to precede both measurements, which depend on the current font. The left end is rounded to
  // a whole pixel, so the centring can be off by up to half a pixel.
  UseFont(cr, kLabelSize);
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, text, &ext);
  EmbossedText(cr, text, std::round(cx - ext.x_advance / 2.0), top + std::round(font.ascent) - 1.0,
               {1.0, 1.0, 1.0});
}

void FillMetal(cairo_surface_t* surface) {
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  // Seeded anew in each call, so a given surface size yields the same metal on every run. The
  // pixels depend on the order of the draws: adding one anywhere, or changing the width, shifts
  // the noise of the rows after it.
  std::mt19937 rng(kStreakSeed);
  // mt19937's raw output is fixed by the standard; the distributions are not, so use it directly.
  auto uniform = [&rng] { return static_cast<double>(rng()) / 4294967296.0 * 2.0 - 1.0; };
  // The streak is a running average that moves 1/55 of the way towards a new random value at each
  // pixel, which makes it change slowly along the row.
  const double a = 1.0 / kStreakLength;
  // Uniform noise on -1 to 1 has variance 1/3, and the averaging multiplies that by a / (2 - a).
  // This is the inverse of the resulting deviation: with a = 1/55 it is the square root of 3 * 109
  // = 327, about 18.1. kStreakDepth is therefore the streaks' real deviation, whatever their
  // length.
  const double unitScale = std::sqrt(3.0 * (2.0 - a) / a);  // smoothed uniform noise to unit deviation
  // 220 steps for a length of 55. The zero that each row starts from then keeps a weight of under
  // 2 percent, so the left edge is as streaky as the rest.
  const int warmUp = static_cast<int>(4 * kStreakLength);
  for (int y = 0; y < h; ++y) {
    const double rowGain = 1.0 + kRowVariation * uniform();
    // Runs from 1.04 in the top row to 0.96 in the bottom one. Here and in t below, the division
    // by size minus one needs a surface at least two pixels high and wide.
    const double sheen = 1.04 - 0.08 * y / (h - 1);
    double streak = 0.0;
    for (int x = -warmUp; x < 0; ++x) streak += (uniform() - streak) * a;
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x) {
      streak += (uniform() - streak) * a;
      const double t = static_cast<double>(x) / (w - 1);
      // At the middle of the row 0.5 to the power 1.35 is 0.39, which gives a brightness of about
      // 0.27; a straight fade would give 0.34.
      const double base = kMetalRight + (kMetalLeft - kMetalRight) * std::pow(1.0 - t, kMetalFadePower);
      const double v = base * sheen * (rowGain + kStreakDepth * streak * unitScale + kGrain * uniform());
      auto channel = [v](double tint) {
        return static_cast<std::uint32_t>(std::clamp(v * tint, 0.0, 1.0) * 255.0 + 0.5);
      };
      // Alpha is full, so the premultiplied form that cairo's ARGB32 expects equals the plain
      // colour and needs no further scaling.
      row[x] = 0xff000000u | channel(kMetalTint.r) << 16 | channel(kMetalTint.g) << 8 | channel(kMetalTint.b);
    }
  }
  // Cairo has to be told that pixels changed behind its back before it draws on the surface again.
  cairo_surface_mark_dirty(surface);
}

// A line cut into the panel: a dark edge above a light one.
void Groove(cairo_t* cr, double x0, double y0, double x1, double y1) {
  // Only level and upright lines are meant: anything not exactly level is treated as upright. The
  // light line lies one pixel below a level groove and one pixel to the right of an upright one.
  // The half-pixel offsets centre a one-pixel stroke on a pixel row or column, so it stays sharp.
  const bool horizontal = y0 == y1;
  cairo_set_line_width(cr, 1.0);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
  cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
  cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
  cairo_stroke(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.16);
  cairo_move_to(cr, x0 + (horizontal ? 0.5 : 1.5), y0 + (horizontal ? 1.5 : 0.5));
  cairo_line_to(cr, x1 + (horizontal ? 0.5 : 1.5), y1 + (horizontal ? 1.5 : 0.5));
  cairo_stroke(cr);
}

void Screw(cairo_t* cr, double x, double y) {
  Circle(cr, x, y, kScrewRadius);
  UseGradient(cr, Vertical(y - kScrewRadius, y + kScrewRadius), {{0, 0.75, 0.76, 0.78, 1}, {1, 0.25, 0.25, 0.27, 1}});
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
  cairo_set_line_width(cr, 0.8);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 1.2);
  cairo_set_source_rgba(cr, 0.1, 0.1, 0.1, 0.9);
  cairo_move_to(cr, x - kScrewRadius * 0.7, y + kScrewRadius * 0.35);
  cairo_line_to(cr, x + kScrewRadius * 0.7, y - kScrewRadius * 0.35);
  cairo_stroke(cr);
}

// The recess a knob sits in.
void Well(cairo_t* cr, double cx, double cy, double radius = kWellRadius) {
  Circle(cr, cx, cy, radius);
  // Inside half the radius the inner colour continues unchanged, so the middle is darkest and the
  // recess lightens towards its rim.
  UseGradient(cr, cairo_pattern_create_radial(cx, cy - 2, radius * 0.5, cx, cy, radius),
              {{0, 0.02, 0.02, 0.025, 0.72}, {1, 0.02, 0.02, 0.025, 0.50}});
  cairo_fill(cr);
  // Half a pixel further out, so that the one-pixel edge starts where the fill ends and does not
  // darken it.
  Circle(cr, cx, cy, radius + 0.5);
  StrokeRecessEdge(cr, cy - radius, cy + radius, 0.6, 0.28);
}

// The dark plate behind a value text, so white digits read on any part of the metal.
void Display(cairo_t* cr, int left, int right, int top) {
  // The half pixels keep the edge sharp and the inset exact. For a control 78 wide the outline
  // runs from 7.5 to 70.5, and its stroke covers 7 to 71, leaving 7 columns free at either side.
  const double x = left + kDisplayInset + 0.5, w = right - left - 2 * kDisplayInset - 1.0;
  const double y = top - 1.5, h = kDisplayRows;
  RoundedRect(cr, x, y, w, h, 3.0);
  cairo_set_source_rgba(cr, 0.03, 0.03, 0.035, 0.88);
  cairo_fill_preserve(cr);
  StrokeRecessEdge(cr, y, y + h, 0.8, 0.25);
}

// Both channels share one wording per kind of control. A null result means that the control gets
// no label, and callers must check for it. The wording can differ from the parameter's name in the
// code: kRatio1 reads "Slope".
const char* LabelOf(int param) {
  switch (param) {
    case Tamsor::kMiddleSide: return "Middle/Side";
    case Tamsor::kLink: return "Link";
    case Tamsor::kEnable1: return "Channel 1";
    case Tamsor::kEnable2: return "Channel 2";
    case Tamsor::kRms1: case Tamsor::kRms2: return "RMS";
    case Tamsor::kAttack1: case Tamsor::kAttack2: return "Attack";
    case Tamsor::kRelease1: case Tamsor::kRelease2: return "Release";
    case Tamsor::kThreshold1: case Tamsor::kThreshold2: return "Threshold";
    case Tamsor::kRatio1: case Tamsor::kRatio2: return "Slope";
    case Tamsor::kSoftness1: case Tamsor::kSoftness2: return "Softness";
    case Tamsor::kColor1: case Tamsor::kColor2: return "Color";
    case Tamsor::kQuality1: case Tamsor::kQuality2: return "Quality";
    case Tamsor::kMakeup1: case Tamsor::kMakeup2: return "Make up";
    case Tamsor::kSidechain: return "Sidechain";
    case Tamsor::kDryWet: return "Dry/Wet";
    case Tamsor::kRange1: case Tamsor::kRange2: return "Range";
    case Tamsor::kHold1: case Tamsor::kHold2: return "Hold";
    case Tamsor::kHighPass1: case Tamsor::kHighPass2: return "High-pass";
    case Tamsor::kLowPass1: case Tamsor::kLowPass2: return "Low-pass";
    case Tamsor::kListen: return "Listen";
    case Tamsor::kLookahead: return "Lookahead";
    default: return nullptr;
  }
}

// Brightness of light i when the lit arc runs from lo to hi (positions in [0, 1] of the travel):
// the part of the light's own stretch of the travel that the arc covers.
double LightLevel(int i, double lo, double hi) {
  // Each light owns 1/20 of the travel. With the arc from 0 to 0.52, lights 0 to 9 are full, and
  // light 10, which owns 0.50 to 0.55, gets 0.02 * 20 = 0.4. Beyond the arc the difference is
  // negative and clamps to 0.
  const double from = static_cast<double>(i) / kLights, to = (i + 1.0) / kLights;
  return std::clamp((std::min(hi, to) - std::max(lo, from)) * kLights, 0.0, 1.0);
}

void DrawLight(cairo_t* cr, double x, double y, double level, double radius) {
  // The glow goes under the light and has a fixed radius, whatever the light's own size; only its
  // strength follows the level.
  if (level > 0.0) {
    Circle(cr, x, y, kGlowRadius);
    UseGradient(cr, cairo_pattern_create_radial(x, y, 0.0, x, y, kGlowRadius),
                {{0, kLightOn.r, kLightOn.g, kLightOn.b, 0.55 * level}, {1, kLightOn.r, kLightOn.g, kLightOn.b, 0.0}});
    cairo_fill(cr);
  }
  Circle(cr, x, y, radius);
  cairo_set_source_rgb(cr, Mix(kLightOff.r, kLightOn.r, level), Mix(kLightOff.g, kLightOn.g, level),
                       Mix(kLightOff.b, kLightOn.b, level));
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
  cairo_set_line_width(cr, 0.6);
  cairo_stroke(cr);
  // A small highlight up and to the left of the centre. It stays faintly visible at level 0, so an
  // unlit light still looks like a glass bead.
  Circle(cr, x - 0.6, y - 0.7, radius * 0.45);
  cairo_set_source_rgba(cr, 1.0, 0.95, 0.85, 0.12 + 0.7 * level);
  cairo_fill(cr);
}

// lightRadius: a smaller knob takes larger lights, so they still read.
void DrawKnob(cairo_t* cr, double cx, double cy, double position, bool bipolar, double lightRadius) {
  // A bipolar knob lights the arc between the centre and the pointer, on whichever side that is;
  // at exactly 0.5 no light is lit.
  const double origin = bipolar ? 0.5 : 0.0;
  for (int i = 0; i < kLights; ++i) {
    // Each light sits in the middle of its 15 degree stretch: the first at 217.5 degrees, half a
    // stretch after the pointer's start at 210. Lights 9 and 10 fall at 352.5 and 367.5, either
    // side of 12 o'clock. Angles beyond 360 need no wrapping, since sine and cosine repeat.
    const double angle = CairoAngle(kStartClock + kTravel * (i + 0.5) / kLights);
    DrawLight(cr, cx + kLightRing * std::cos(angle), cy + kLightRing * std::sin(angle),
              LightLevel(i, std::min(origin, position), std::max(origin, position)), lightRadius);
  }
  if (bipolar) {
    // The centre of the travel, where the lights start: a pale dot between the two middle lights.
    Circle(cr, cx, cy - kLightRing, kCentreMarkRadius);
    cairo_set_source_rgba(cr, 0.9, 0.9, 0.9, 0.85);
    cairo_fill(cr);
  }

  // Soft shadow under the knob, falling down.
  for (int i = 6; i >= 0; --i) {
    // Seven faint discs, the widest first. Where all overlap, the black adds up to 1 - 0.91^7,
    // about 48 percent, and falls to 9 percent at the outer rim, which gives a soft edge without a
    // blur.
    Circle(cr, cx, cy + 2.0, kSkirtRadius + 0.8 * i);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.09);
    cairo_fill(cr);
  }

  Circle(cr, cx, cy, kSkirtRadius);
  UseGradient(cr, Vertical(cy - kSkirtRadius, cy + kSkirtRadius), {{0, 0.30, 0.30, 0.32, 1}, {1, 0.05, 0.05, 0.06, 1}});
  cairo_fill(cr);
  cairo_set_line_width(cr, 1.0);
  // Short radial lines every 6 degrees between the cap and the skirt's edge, alternately black and
  // faintly white, so they read as ridges.
  for (int i = 0; i < kKnurls; ++i) {
    const double angle = 2.0 * kPi * i / kKnurls;
    const double c = std::cos(angle), s = std::sin(angle);
    cairo_move_to(cr, cx + (kCapRadius + 1.0) * c, cy + (kCapRadius + 1.0) * s);
    cairo_line_to(cr, cx + (kSkirtRadius - 0.5) * c, cy + (kSkirtRadius - 0.5) * s);
    cairo_set_source_rgba(cr, i % 2 ? 1.0 : 0.0, i % 2 ? 1.0 : 0.0, i % 2 ? 1.0 : 0.0, i % 2 ? 0.07 : 0.35);
    cairo_stroke(cr);
  }
  Circle(cr, cx, cy, kSkirtRadius - 0.5);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
  cairo_stroke(cr);

  Circle(cr, cx, cy, kCapRadius);
  // The inner circle lies up and to the left of the centre, which puts the brightest part of the
  // cap there.
  UseGradient(cr, cairo_pattern_create_radial(cx - 6.0, cy - 8.0, 1.0, cx, cy, kCapRadius + 2.0),
              {{0, 0.40, 0.40, 0.42, 1}, {0.55, 0.17, 0.17, 0.18, 1}, {1, 0.07, 0.07, 0.08, 1}});
  cairo_fill(cr);
  // Light from above: a soft sheen on the upper half of the cap.
  cairo_save(cr);
  // Squashes a circle into an ellipse on the cap's upper half. The translation comes before the
  // scale, so the offset itself is not squashed.
  cairo_translate(cr, cx, cy - kCapRadius * 0.38);
  cairo_scale(cr, 1.0, 0.62);
  Circle(cr, 0, 0, kCapRadius * 0.85);
  // The path outlives the restore while the scaling does not, so the gradient below is given in
  // the knob's ordinary coordinates.
  cairo_restore(cr);
  UseGradient(cr, Vertical(cy - kCapRadius, cy + 2.0), {{0, 1, 1, 1, 0.16}, {1, 1, 1, 1, 0.0}});
  cairo_fill(cr);
  Circle(cr, cx, cy, kCapRadius - 0.6);
  UseGradient(cr, Vertical(cy - kCapRadius, cy + kCapRadius), {{0, 1, 1, 1, 0.30}, {1, 0, 0, 0, 0.70}});
  cairo_set_line_width(cr, 1.2);
  cairo_stroke(cr);

  // The same mapping as for the lights, so the pointer ends where the lit arc ends. Position 0.5
  // gives 210 + 150 = 360 degrees, straight up.
  const double angle = CairoAngle(kStartClock + kTravel * position);
  const double c = std::cos(angle), s = std::sin(angle);
  // Still set on return. The save and restore around each frame in DrawKnobStrip keep it from
  // rounding the ridges of the next knob.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // Three strokes over the same line, widest first: a faint orange halo, the solid orange pointer
  // and a thin pale core.
  const double widths[] = {5.5, 2.8, 1.0};
  const double alphas[] = {0.25, 1.0, 0.9};
  for (int pass = 0; pass < 3; ++pass) {
    cairo_move_to(cr, cx + kPointerInner * c, cy + kPointerInner * s);
    cairo_line_to(cr, cx + kPointerOuter * c, cy + kPointerOuter * s);
    if (pass == 2) {
      cairo_set_source_rgba(cr, 1.0, 0.85, 0.6, alphas[pass]);
    } else {
      SetSource(cr, kOrange, alphas[pass]);
    }
    cairo_set_line_width(cr, widths[pass]);
    cairo_stroke(cr);
  }
}

void DrawSwitch(cairo_t* cr, double top, bool on) {
  const double w = kSwitch.width, h = kSwitch.FrameHeight();
  // Inset by half a pixel, so the one-pixel outline falls wholly inside the frame and the clip
  // does not cut it.
  RoundedRect(cr, 0.5, top + 0.5, w - 1.0, h - 1.0, kSwitchCorner);
  if (on) {
    UseGradient(cr, Vertical(top, top + h),
                {{0, 0.55, 1.0, 0.50, 1}, {0.5, 0.20, 0.82, 0.25, 1}, {1, 0.06, 0.45, 0.10, 1}});
  } else {
    UseGradient(cr, Vertical(top, top + h), {{0, 0.24, 0.24, 0.25, 1}, {1, 0.07, 0.07, 0.08, 1}});
  }
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.85);
  cairo_set_line_width(cr, 1.0);
  cairo_stroke(cr);
  // A thin highlight along the top edge.
  cairo_move_to(cr, 3.0, top + 1.5);
  cairo_line_to(cr, w - 3.0, top + 1.5);
  cairo_set_source_rgba(cr, 1, 1, 1, on ? 0.45 : 0.12);
  cairo_stroke(cr);

  const char* text = on ? "ON" : "OFF";
  UseFont(cr, kSwitchTextSize);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, text, &ext);
  // Centres the inked box of the text, not its advance as Label does. The bearings are subtracted
  // because the ink need not start at the text's origin.
  const double x = std::round((w - ext.width) / 2.0 - ext.x_bearing);
  const double baseline = std::round(top + (h - ext.height) / 2.0 - ext.y_bearing);
  if (on) {
    cairo_move_to(cr, x, baseline + 0.8);
    cairo_set_source_rgba(cr, 0, 0.25, 0.02, 0.7);
    cairo_show_text(cr, text);
    cairo_move_to(cr, x, baseline);
    cairo_set_source_rgb(cr, 0.96, 1.0, 0.94);
  } else {
    cairo_move_to(cr, x, baseline);
    cairo_set_source_rgb(cr, 0.40, 0.40, 0.41);
  }
  cairo_show_text(cr, text);
}

Surface NewSurface(const Strip& strip) {
  // A new image surface is fully transparent, so whatever a knob or switch frame leaves undrawn
  // lets the background show through.
  return Surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, strip.width, strip.height));
}

}  // namespace

std::vector<Placement> EditorPlacements() {
  // Lives only for this call, so the positions are copied out as plain numbers and no pointer to a
  // control is kept.
  Tamsor plug;
  IGraphics* gui = plug.GetGUI();
  std::vector<Placement> out;
  for (int i = 0; i < gui->NControls(); ++i) {
    const IControl* c = gui->GetControl(i);
    const IRECT& r = c->GetRECT();
    // Starts as a plain knob whose text position is merely its bottom edge; the tests below
    // correct the kind, and only a knob with text gets a real textTop.
    Placement p{Placement::kKnob, c->ParamIdx(), r.L, r.T, r.R, r.B, r.B};
    if (auto* text = dynamic_cast<const IKnobMultiControlText*>(c)) {
      p.kind = Placement::kKnobWithText;
      p.textTop = text->TextRect().T;
    } else if (dynamic_cast<const ISwitchControl*>(c)) {
      p.kind = Placement::kSwitch;
    } else if (!dynamic_cast<const IKnobControl*>(c)) {
      // Controls that are neither knobs nor switches get no placement, so nothing is drawn for
      // them from this list.
      continue;
    }
    out.push_back(p);
  }
  return out;
}

Surface DrawBackground(const std::vector<Placement>& all) {
  // Keeps only the controls that start above the panel's lower edge. Those further down would
  // otherwise pull the seams and label rows computed below out of place.
  std::vector<Placement> placements;
  std::copy_if(all.begin(), all.end(), std::back_inserter(placements),
               [](const Placement& p) { return p.top < strip::kPanelHeight; });
  Surface surface = NewSurface(kBackground);
  FillMetal(surface.get());
  cairo_t* cr = cairo_create(surface.get());
  const double w = kBackground.width, h = kBackground.height;

  // Bevelled edge.
  cairo_set_line_width(cr, 1.0);
  cairo_rectangle(cr, 0.5, 0.5, w - 1.0, h - 1.0);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.9);
  cairo_stroke(cr);
  // Light along the left and top edges only, which makes the plate look raised and lit from the
  // upper left.
  cairo_move_to(cr, 1.5, h - 1.5);
  cairo_line_to(cr, 1.5, 1.5);
  cairo_line_to(cr, w - 1.5, 1.5);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.35);
  cairo_stroke(cr);
  for (double x : {kScrewInset, w - kScrewInset}) {
    for (double y : {kScrewInset, h - kScrewInset}) Screw(cr, x, y);
  }

  UseFont(cr, kTitleSize);
  EmbossedText(cr, kTitle, kTitleLeft, kTitleBaseline, {1.0, 1.0, 1.0});
  cairo_text_extents_t title;
  // Measured while the title's font is still set; the subtitle's font would give the wrong width
  // and move the subtitle.
  cairo_text_extents(cr, kTitle, &title);
  UseFont(cr, kSubtitleSize);
  EmbossedText(cr, kSubtitle, kTitleLeft + title.x_advance + 10.0, kTitleBaseline, kOrange);

  // Seams around the two channel rows, halfway between them and their neighbours.
  int rowsLeft = kBackground.width, rowsRight = 0, switchesRight = 0, cornerLeft = kBackground.width;
  int firstRowTop = kBackground.height, firstRowBottom = 0, secondRowTop = kBackground.height;
  for (const Placement& p : placements) {
    // The knobs with a value text mark out the channel rows' width. What lies wholly to the left
    // or right of it is sorted in the next loop, which therefore needs these limits finished.
    if (p.kind == Placement::kKnobWithText) {
      rowsLeft = std::min(rowsLeft, p.left);
      rowsRight = std::max(rowsRight, p.right);
    }
    // Taken over switches too. The next loop recognises the first row by comparing tops for
    // equality, so that row's knobs must share the topmost position exactly.
    firstRowTop = std::min(firstRowTop, p.top);
  }
  for (const Placement& p : placements) {
    // Finds the nearest neighbour on either side of the rows; the upright seams go halfway across
    // those two gaps.
    if (p.right <= rowsLeft) switchesRight = std::max(switchesRight, p.right);
    if (p.left >= rowsRight) cornerLeft = std::min(cornerLeft, p.left);
    // Switches have heights of their own and would distort the bottom of the first row and the top
    // of the second.
    if (p.kind == Placement::kSwitch) continue;
    if (p.top == firstRowTop) firstRowBottom = std::max(firstRowBottom, p.bottom);
    else secondRowTop = std::min(secondRowTop, p.top);
  }
  // The row seam sits below the first row's labels.
  const int rowSeam = firstRowBottom + (secondRowTop - firstRowBottom) * 3 / 4;
  const int bottomEdge = kBackground.height - static_cast<int>(kScrewInset) - 1;
  Groove(cr, static_cast<int>(kScrewInset) + 7, rowSeam, kBackground.width - kScrewInset - 8, rowSeam);
  for (int x : {(switchesRight + rowsLeft) / 2, (rowsRight + cornerLeft) / 2}) {
    Groove(cr, x, firstRowTop, x, bottomEdge);
  }

  for (const Placement& p : placements) {
    if (p.kind == Placement::kSwitch) {
      // A shadow for the button to sit on.
      RoundedRect(cr, p.left - 1.5, p.top - 1.5, p.right - p.left + 3.0, p.bottom - p.top + 4.0, 4.0);
      cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
      cairo_fill(cr);
      continue;
    }
    const int size = kKnob.FrameHeight();
    // Centred on the square knob frame at the control's top left, not on the whole control, whose
    // rectangle may also include the value text below.
    Well(cr, p.left + size / 2.0, p.top + size / 2.0);
    if (p.kind == Placement::kKnobWithText) Display(cr, p.left, p.right, p.textTop);
  }

  // Labels: under a switch, or in one line under the lowest control of a knob row.
  for (const Placement& p : placements) {
    // Labels have a loop of their own, after the wells and plates, so none of those can cover a
    // label.
    const char* text = LabelOf(p.param);
    if (!text) continue;
    int below = p.bottom;
    if (p.kind != Placement::kSwitch) {
      // If a row holds controls that end at 120 and 134, every label in it starts at 134 + 3 =
      // 137. A row is the set of knobs with the same top.
      for (const Placement& q : placements) {
        if (q.kind != Placement::kSwitch && q.top == p.top) below = std::max(below, q.bottom);
      }
    }
    Label(cr, text, (p.left + p.right) / 2.0, below + kLabelGap);
  }
  cairo_destroy(cr);
  // Finishes pending drawing before the surface is handed on to be read.
  cairo_surface_flush(surface.get());
  return surface;
}

Surface DrawKnobStrip(const Strip& strip, bool bipolar) {
  Surface surface = NewSurface(strip);
  cairo_t* cr = cairo_create(surface.get());
  for (int k = 1; k <= strip.frames; ++k) {
    // Frames count from 1: the first shows position 0 and the last shows 1, so a strip needs at
    // least two. Only an odd count has a frame at exactly 0.5, the unlit centre of a bipolar knob:
    // of 61 frames it is the 31st, at 30 / 60.
    const double position = (k - 1.0) / (strip.frames - 1);
    const double top = strip.FrameTop(k);
    cairo_save(cr);
    // The clip keeps glows and shadows out of the neighbouring frames, where they would show up as
    // specks when the editor displays those.
    cairo_rectangle(cr, 0, top, strip.width, strip.FrameHeight());
    cairo_clip(cr);
    // Drawn at the panel knob's size, scaled to the frame.
    const double scale = strip.FrameHeight() / static_cast<double>(kKnob.FrameHeight());
    // Moves to the frame's centre before scaling, so the offset is in strip pixels and the knob
    // can be drawn around 0, 0.
    cairo_translate(cr, strip.width / 2.0, top + strip.FrameHeight() / 2.0);
    cairo_scale(cr, scale, scale);
    DrawKnob(cr, 0.0, 0.0, position, bipolar, scale < 1.0 ? kLightRadius * kSmallLightGrowth : kLightRadius);
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface.get());
  return surface;
}

Surface DrawSwitchStrip() {
  Surface surface = NewSurface(kSwitch);
  cairo_t* cr = cairo_create(surface.get());
  for (int k = 1; k <= kSwitch.frames; ++k) {
    cairo_save(cr);
    cairo_rectangle(cr, 0, kSwitch.FrameTop(k), kSwitch.width, kSwitch.FrameHeight());
    cairo_clip(cr);
    // The first frame is off, the second on.
    DrawSwitch(cr, kSwitch.FrameTop(k), k == 2);
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface.get());
  return surface;
}

namespace {

// A dark recess for a meter, the curve or the history.
void MeterWell(cairo_t* cr, const IRECT& r) {
  // The edge lies outside r: its stroke covers the column two to the left of L, so the whole of r
  // stays free for what is drawn into the well.
  RoundedRect(cr, r.L - 1.5, r.T - 1.5, r.W() + 3.0, r.H() + 3.0, 2.5);
  cairo_set_source_rgba(cr, 0.02, 0.02, 0.025, 0.92);
  cairo_fill_preserve(cr);
  StrokeRecessEdge(cr, r.T - 1.5, r.B + 1.5, 0.8, 0.25);
}

// A faint line across a well (pixel rows and columns given by their first pixel).
void GridLine(cairo_t* cr, double x0, double y0, double x1, double y1) {
  cairo_set_line_width(cr, 1.0);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.09);
  cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
  cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
  cairo_stroke(cr);
}

// A scale number right-aligned at `right`, centred on row y.
void ScaleText(cairo_t* cr, const char* text, double right, double y) {
  UseFont(cr, kScaleSize);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, text, &ext);
  // The baseline is 3 rows below y, about half a digit's height at this size, which centres the
  // number on its grid line.
  EmbossedText(cr, text, std::round(right - ext.x_advance), std::round(y + 3.0), {0.85, 0.85, 0.85});
}

}  // namespace

Surface DrawMeterStrip(const std::vector<Placement>& placements) {
  using namespace strip;
  Surface surface = NewSurface(kMeterStrip);
  FillMetal(surface.get());
  cairo_t* cr = cairo_create(surface.get());
  // Drawn in editor coordinates, as the layout gives them.
  cairo_translate(cr, 0, -kTop);
  // The lower edge in editor coordinates, since the translation above maps kTop to the image's
  // first row. FillMetal writes pixels directly and is not affected by it.
  const double w = kMeterStrip.width, bottom = kTop + kMeterStrip.height;

  cairo_set_line_width(cr, 1.0);
  // The outline is left open at the top, where the strip meets the panel and a groove marks the
  // seam.
  cairo_move_to(cr, 0.5, kTop);
  cairo_line_to(cr, 0.5, bottom - 0.5);
  cairo_line_to(cr, w - 0.5, bottom - 0.5);
  cairo_line_to(cr, w - 0.5, kTop);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.9);
  cairo_stroke(cr);
  cairo_move_to(cr, 1.5, kTop);
  cairo_line_to(cr, 1.5, bottom - 1.5);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.35);
  cairo_stroke(cr);
  // The seam with the panel, and the one above the controls' row.
  Groove(cr, 0, kTop, w - 1, kTop);
  Groove(cr, kScrewInset + 7, kControlsRow.T - 8, w - kScrewInset - 8, kControlsRow.T - 8);
  for (double x : {kScrewInset, w - kScrewInset}) Screw(cr, x, bottom - kScrewInset);

  static const char* const kTitles[2] = {"CHANNEL 1", "CHANNEL 2"};
  static const char* const kNames[kNumBars] = {"KEY", "OUT", "GR"};
  for (int c = 0; c < 2; ++c) {
    // The title is centred over the whole group, from the left of the key bar to the right of the
    // reduction bar.
    const IRECT first = BarWell(c, kKeyBar), last = BarWell(c, kReductionBar);
    Label(cr, kTitles[c], (first.L + last.R) / 2.0, kTitleTop - 4);
    for (int b = 0; b < kNumBars; ++b) {
      const IRECT well = BarWell(c, b);
      MeterWell(cr, well);
      UseFont(cr, kScaleSize);
      cairo_text_extents_t ext;
      cairo_text_extents(cr, kNames[b], &ext);
      EmbossedText(cr, kNames[b], std::round((well.L + well.R - ext.x_advance) / 2.0), kNameTop + 8, {1, 1, 1});
    }
    char text[8];
    for (int db = 0; db >= kLevelFloorDb; db -= 12) {
      // Both numbers are zero or negative, so the quotient grows from 0 at the top. With a floor
      // of -60, the mark for -12 would lie a fifth of the way down. Multiplying by the height
      // minus one puts the floor on the well's last row.
      const double y = kWellTop + (db / kLevelFloorDb) * (kWellHeight - 1);
      std::snprintf(text, sizeof text, "%d", db);
      ScaleText(cr, text, kGroupLeft[c] + kScaleOffset[0] + kScaleWidth, y);
      for (int b : {kKeyBar, kOutputBar}) GridLine(cr, BarWell(c, b).L, y, BarWell(c, b).R - 1, y);
    }
    for (int db = 0; db <= kReductionRangeDb; db += 10) {
      // Reduction is counted as a positive number and grows downwards, so 0 is at the top here as
      // well.
      const double y = kWellTop + db / kReductionRangeDb * (kWellHeight - 1);
      std::snprintf(text, sizeof text, "%d", db);
      ScaleText(cr, text, kGroupLeft[c] + kScaleOffset[1] + kScaleWidth - 2, y);
      GridLine(cr, BarWell(c, kReductionBar).L, y, BarWell(c, kReductionBar).R - 1, y);
    }
  }

  Label(cr, "CURVE", (kCurve.L + kCurve.R) / 2.0, kTitleTop - 4);
  MeterWell(cr, kCurve);
  // Leaves out both ends of the range, which coincide with the well's edges.
  for (int db = -12; db > -kCurveRangeDb; db -= 12) {
    // The same fraction serves both axes, from the left and from the bottom, so each pair of lines
    // crosses on the unity diagonal. With a range of 60, -12 gives 48 / 60 = 0.8.
    const double f = (db + kCurveRangeDb) / kCurveRangeDb;
    const double x = kCurve.L + f * (kCurve.W() - 1), y = kCurve.B - 1 - f * (kCurve.H() - 1);
    GridLine(cr, x, kCurve.T, x, kCurve.B - 1);
    GridLine(cr, kCurve.L, y, kCurve.R - 1, y);
  }
  // Unity: where the output would be without the expander.
  cairo_set_source_rgba(cr, 1, 1, 1, 0.22);
  cairo_move_to(cr, kCurve.L + 0.5, kCurve.B - 0.5);
  cairo_line_to(cr, kCurve.R - 0.5, kCurve.T + 0.5);
  cairo_stroke(cr);
  ScaleText(cr, "0", kCurve.R + 10, kCurve.T);
  // Written out, not computed, so it has to be kept in step with kCurveRangeDb.
  ScaleText(cr, "-60", kCurve.L - 4, kCurve.B - 1);

  Label(cr, "GAIN REDUCTION", (kHistory.L + kHistory.R) / 2.0, kTitleTop - 4);
  MeterWell(cr, kHistory);
  for (int db = 0; db <= kReductionRangeDb; db += 10) {
    // Leaves one row free at either edge: 0 falls on the second row and the full range on the last
    // but one. The 0 gets a number but no line.
    const double y = kHistory.T + 1 + db / kReductionRangeDb * (kHistory.H() - 3);
    char text[8];
    std::snprintf(text, sizeof text, "%d", db);
    ScaleText(cr, text, kHistory.L - 4, y);
    if (db > 0) GridLine(cr, kHistory.L, y, kHistory.R - 1, y);
  }
  // A mark every second.
  for (int t = 1; t * 25 * kHistoryStep < kHistory.W(); ++t) {
    // 25 timer ticks of 40 ms make one second, and a tick takes kHistoryStep columns. Counting
    // starts at the right edge; with a step of 2 the marks would lie 50 columns apart.
    const double x = kHistory.R - 1 - t * 25 * kHistoryStep;
    GridLine(cr, x, kHistory.T, x, kHistory.B - 1);
  }

  // The row of controls: each channel's title, a seam after each channel, then the plug-in's own controls.
  static const char* const kRowTitles[2] = {"CHANNEL 1", "CHANNEL 2"};
  for (int c = 0; c < 2; ++c) {
    UseFont(cr, kRowTitleSize);
    EmbossedText(cr, kRowTitles[c], kRowTitleLeft[c], kControlsRow.T + kRowKnobSize / 2 + 4, kOrange);
    // Halfway between the channel's last knob and whatever follows it: the second channel's title,
    // or the Listen switch after the second channel.
    const int seam = (RowKnob(c, kNumRowKnobs - 1).R + (c == 0 ? kRowTitleLeft[1] : kListenSwitch.L)) / 2;
    Groove(cr, seam, kControlsRow.T, seam, kControlsRow.B - 1);
  }
  for (const Placement& p : placements) {
    // Controls above the strip belong to the panel, which DrawBackground draws.
    if (p.top < kTop) continue;
    const char* text = LabelOf(p.param);
    if (p.kind == Placement::kSwitch) {
      RoundedRect(cr, p.left - 1.5, p.top - 1.5, p.right - p.left + 3.0, p.bottom - p.top + 4.0, 4.0);
      cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
      cairo_fill(cr);
      if (text) Label(cr, text, (p.left + p.right) / 2.0, p.bottom + kLabelGap);
      continue;
    }
    const double r = kRowKnobSize / 2.0;
    // Keeps the panel's proportion of well to knob: with a 78 pixel panel frame, a row knob 40
    // wide would get a well of radius 20 * 38 / 39, about 19.5.
    Well(cr, p.left + r, p.top + r, r * kWellRadius / (kKnob.FrameHeight() / 2.0));
    if (p.kind == Placement::kKnobWithText) Display(cr, p.left, p.right, p.textTop);
    // Beside the knob, centred on its middle row.
    if (text) {
      UseFont(cr, kLabelSize);
      cairo_font_extents_t font;
      cairo_font_extents(cr, &font);
      // The font's box reaches from ascent above the baseline to descent below it, so half their
      // difference, added to the knob's middle row, centres the box there.
      EmbossedText(cr, text, p.left + kRowKnobSize + 4, std::round(p.top + r + (font.ascent - font.descent) / 2.0),
                   {1.0, 1.0, 1.0});
    }
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface.get());
  return surface;
}

bool WriteAll(const std::string& dir) {
  const std::vector<Placement> placements = EditorPlacements();
  // The order must match kStrips, since images and file names are paired by index. The assertion
  // below checks only that the counts agree, not that each image has its own name.
  const Surface images[] = {DrawBackground(placements), DrawKnobStrip(kKnob, false),
                            DrawKnobStrip(kBipolarKnob, true), DrawSwitchStrip(),
                            DrawMeterStrip(placements), DrawKnobStrip(kRowKnob, false)};
  static_assert(std::size(images) == std::size(kStrips), "one image per strip");
  bool ok = true;
  for (size_t i = 0; i < std::size(images); ++i) {
    const std::string path = dir + "/" + kStrips[i].file;
    const cairo_status_t status = cairo_surface_write_to_png(images[i].get(), path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
      // Reports the failure and carries on, so one run names every file that could not be written;
      // the result is true only if all were. The directory has to exist already.
      std::fprintf(stderr, "make-artwork: cannot write %s: %s\n", path.c_str(), cairo_status_to_string(status));
      ok = false;
    }
  }
  return ok;
}

void ReleaseFontCaches() {
  // Cairo goes first, because its font caches hold fontconfig objects that must be released before
  // fontconfig shuts down. No cairo context or font may still be in use here.
  cairo_debug_reset_static_data();
  FcFini();
}

}  // namespace artwork
