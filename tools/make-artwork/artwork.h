#pragma once

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

// The editor's images, drawn from code. Every image is deterministic: the same program
// with the same fonts and cairo gives the same pixels.
namespace artwork {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// A filmstrip as the editor reads it: frames stacked vertically, frame k (from 1) starting at row
// (int)(height * (k - 1) / frames + 0.5) and height / frames rows tall.
struct Strip {
  const char* file;  // under resources/img
  int width, height, frames;
  int FrameHeight() const { return height / frames; }
  int FrameTop(int k) const { return static_cast<int>(height * (k - 1.0) / frames + 0.5); }
};

constexpr Strip kBackground{"metal.png", 1261, 280, 1};
constexpr Strip kKnob{"uni-small.png", 78, 1560, 20};
constexpr Strip kBipolarKnob{"bi-small.png", 78, 1482, 19};
constexpr Strip kSwitch{"switch2-small.png", 47, 27, 2};
constexpr Strip kMeterStrip{"strip.png", 1261, 240, 1};
// The knob of the strip's row of controls: the panel's knob drawn smaller.
constexpr Strip kRowKnob{"uni-row.png", 30, 600, 20};
constexpr Strip kStrips[] = {kBackground, kKnob, kBipolarKnob, kSwitch, kMeterStrip, kRowKnob};

// The face every text of the artwork uses (fontconfig picks it by name).
constexpr const char* kFontFace = "DejaVu Sans";

// Where the controls sit, taken from the plug-in's own editor.
struct Placement {
  enum Kind { kKnob, kKnobWithText, kSwitch } kind;
  int param;
  int left, top, right, bottom;          // the control's rectangle
  int textTop;                           // knob with text: first row of its value text
};
std::vector<Placement> EditorPlacements();

// Draws the furniture of the placements on the panel; the strip's are left to DrawMeterStrip.
Surface DrawBackground(const std::vector<Placement>& placements);
// bipolar: lit from 12 o'clock towards the pointer instead of from the start of the travel.
Surface DrawKnobStrip(const Strip& strip, bool bipolar);
Surface DrawSwitchStrip();
// The meter strip's background below the panel: wells for the bars, the curve and the history, their scales and
// titles, and the wells, plates and labels of the placements in its row of controls.
Surface DrawMeterStrip(const std::vector<Placement>& placements);

// Draws all of kStrips into dir; answers false (with a message on stderr) when a file cannot be written.
bool WriteAll(const std::string& dir);

// Empties cairo's and fontconfig's process-wide caches, which leak checkers otherwise report at exit.
// Only once no surface drawn here is alive.
void ReleaseFontCaches();

}  // namespace artwork
