#pragma once

#ifndef _WIN32
#include <cairo.h>
#endif

#include <memory>
#include <string>
#include <vector>

#include "plugin/gui/IControl.h"
#include "plugin/gui/IFontRaster.h"
#include "plugin/gui/IPicture.h"

class IParam;
class IPlugBase;

struct IMouseMod {
  bool L = false, R = false, S = false, C = false, A = false;  // left/right button, shift, control, alt
};

struct IKeyPress {
  enum EKey { kReturn, kEscape, kBackspace, kChar, kOther } key = kOther;
  char32_t ch = 0;  // kChar only
};

// The editor's panel: a fixed size, its images and the controls in drawing order (the mouse
// searches them from the last). Owns its controls; lives as long as the plug-in, whether a window
// is open or not. Everything draws into one off-screen picture that a platform window copies out;
// the picture's compositing is the kit's own, only glyph coverage comes from the platform.
//
// Lifetime: owned by the plug-in object (IPlugBase), so it outlives every window that shows it; a
// window registers itself (AddWindow) while it exists. Handlers that call the plug-in may reach the
// host, which may close the editor from inside the call: the host layer then keeps this object and
// the window alive until the handler returns, and the handler does nothing more with a press the
// closing cancelled.
//
// Threads: everything below runs on the editor's thread (the host's UI thread), except that the
// controls' values, grayed state and redraw marks may be changed from any thread (they are atomic).
// Nothing here takes the plug-in lock, except the edit path (IPlugBase::SetParameterFromGUI).
#ifndef _WIN32
// Fixed text rendering settings (gray antialiasing, slight hinting, hinted metrics), so that the machine's
// fontconfig preferences do not change the editor's pixels.
void SetFixedFontOptions(cairo_t* cr);
#endif

class IGraphics {
 public:
  // Throws std::runtime_error when the picture cannot be created.
  IGraphics(IPlugBase* plug, int width, int height, int fps = 25);
  ~IGraphics();
  IGraphics(const IGraphics&) = delete;
  IGraphics& operator=(const IGraphics&) = delete;

  int Width() const { return mWidth; }
  int Height() const { return mHeight; }
  int FPS() const { return mFPS; }
  IPlugBase* GetPlug() { return mPlug; }

  // Decodes (once per process) the PNG embedded in the module under `id` (Windows resources) or `name` (elsewhere),
  // which must end in "png" (any case), as
  // a strip of nStates frames, and answers its handle with the image's own size. Loading an id
  // again answers the image already loaded. Throws std::runtime_error, naming the image, when it
  // is not embedded, does not decode, or has fewer rows than frames.
  IBitmap LoadIBitmap(int id, const char* name, int nStates = 1);

  // Takes ownership at once, even when it throws; answers the control's index.
  int AttachControl(IControl* control);
  int NControls() const { return static_cast<int>(mControls.size()); }
  IControl* GetControl(int i) { return i >= 0 && i < NControls() ? mControls[i].get() : nullptr; }

  // A change from the host: every control bound to paramIdx takes n and is marked for redrawing, unless it
  // already shows n. Runs on the audio thread: a few loads, no allocation.
  void SetParameterFromPlug(int paramIdx, double normalized);

  // The off-screen picture: Width() x Height(), valid for the IGraphics' life. Made on first use (it may throw
  // then): most instances of a session never open their editor, and would each hold it, some 2 MB, for nothing.
  const IPicture& Picture() const {
    EnsurePicture();
    return mPicture;
  }
#ifndef _WIN32
  // The same pixels as a CAIRO_FORMAT_ARGB32 surface, owned.
  cairo_surface_t* Surface() {
    EnsurePicture();
    return mSurface;
  }
#endif
  // Draws every control marked for redrawing (all controls when `all`) into the surface, each over
  // what lies under it (the controls before it that overlap it, the background first), and appends
  // the rectangles it changed, clipped to the panel. Takes no lock. Called from the 40 ms timer
  // and on expose. `tick`: a tick of the timer, which moves the meters' ballistics on (a whole
  // drawing never does).
  void Draw(std::vector<IRECT>& changed, bool all = false, bool tick = true);

  // Ticks of the redraw timer so far: Draw calls without `all`. Every Draw first lets every control
  // Animate(), in drawing order.
  int Ticks() const { return mTicks; }

  // Each window that shows the picture registers, and every Draw adds what it changed to every
  // registered window's damage, whichever window's timer drew it: two windows of one editor both
  // follow every change.
  int AddWindow();
  void RemoveWindow(int window);
  // Appends to `rects` the window's damage since its last call, and clears it.
  void TakeDamage(int window, std::vector<IRECT>& rects);
  // A window's Draw: what changed, then its damage (this drawing's included, once) into `rects`. Only
  // the oldest window's timer keeps the time, so two windows of one editor show the ballistics at their
  // speed, and a redraw at once after input (`tick` false) moves nothing on.
  void DrawWindow(int window, std::vector<IRECT>& rects, bool tick);

  // Where the last Draw put glyphs, the one part of the picture that differs between platforms.
  const std::vector<IRECT>& TextAreas() const { return mTextAreas; }

  // Drawing primitives for IControl::Draw, valid only inside Draw.
  // The rectangle filled with the colour (composited by its alpha).
  void FillIRect(const IColor& color, const IRECT& rect);
  // A line of `width` pixels through the centres of the points' pixels, antialiased, with round joins.
  void DrawPolyline(const IColor& color, const IPoint* points, int count, float width = 1.0f);
  // A disc centred on the middle of pixel (x, y), antialiased.
  void FillCircle(const IColor& color, float x, float y, float radius);
  // Keeps the drawing up to the matching PopClip inside rect as well (a control that draws up to its edges
  // keeps its smoothed edges out of its neighbours, which a redraw of it alone would not repaint).
  void PushClip(const IRECT& rect);
  void PopClip();
  // Frame `frame` (from 1) of bitmap at dest's top-left corner, clipped to dest: copied for
  // kBlendNone, else composited over what is there with the blend's weight.
  void DrawBitmap(const IBitmap& bitmap, const IRECT& dest, int frame, const IChannelBlend& blend);
  // One line with the style's font, size and colour, aligned within rect horizontally, its top at
  // rect.T; not clipped to rect. The face is asked for by name, with a bold or regular sans as fallback.
  void DrawIText(const IText& style, const char* text, const IRECT& rect);

  // Pointer input in panel pixels. Down/Up carry the pressed button in mod (L or R); Drag is
  // motion with a button held. The press goes to the last control under the pointer that is
  // neither hidden nor grayed, which keeps the mouse until the release. A press on a control bound
  // to a parameter begins an edit of it and the release ends it; a right press asks the plug-in
  // for the parameter's menu instead and does nothing else. While the entry field is open, a press
  // beside it confirms it and does nothing else; a press on it keeps it open (a double click
  // selects all of its text).
  void OnMouseDown(int x, int y, const IMouseMod& mod);
  void OnMouseUp(int x, int y, const IMouseMod& mod);
  void OnMouseDrag(int x, int y, const IMouseMod& mod);
  // In place of the second press of a double click; the release follows as for a press.
  void OnMouseDblClick(int x, int y, const IMouseMod& mod);
  void OnMouseWheel(int x, int y, const IMouseMod& mod, float steps);  // +1 per notch away from the user

  // Opens the single-line entry field for param over textRect (one pixel wider and taller),
  // pre-filled with the parameter's value without unit, all of it selected. Confirming sets the
  // typed value on `control` as one edit. An open field is confirmed first.
  void PromptUserInput(IControl* control, int paramIdx, const IRECT& textRect);
  // A key for the typed-entry field: true when a field is open and took the key (the host then
  // must not). While open the field takes Return, Escape, Backspace and every character, also
  // those its filter refuses, so that typing never reaches the host's shortcuts.
  bool OnKey(const IKeyPress& key);
  bool IsEntryOpen() const { return mEntry.open; }
  // The field's text as it stands; empty when closed.
  const std::string& EntryText() const { return mEntry.text; }
  // The window lost the keyboard focus: an open field confirms.
  void OnFocusLost();
  // For a platform's native field over the open one: where it is, its style, and what was typed into it.
  const IRECT& EntryRect() const { return mEntry.rect; }
  const IText* EntryStyle() const { return mEntry.open ? &mEntry.control->GetText() : nullptr; }
  void SetEntryText(const std::string& text);
  // The characters a field takes: digits, sign and decimal point.
  static bool EntryAccepts(char32_t ch);
  // The window closes under the user's hands. A press in progress ends its edit as a release would
  // (EndInformHostOfParamChange) without moving its control; an open field closes unconfirmed.
  void CancelPress();
  void CancelEntry() { CloseEntry(false); }

  static constexpr int kEntryMaxChars = 7;
  static constexpr int kEntryReadChars = 31;

 private:
  struct Image {
    int id;
    std::shared_ptr<const IPicture> picture;
  };
  struct Entry {
    bool open = false;
    bool allSelected = false;
    IControl* control = nullptr;
    int paramIdx = -1;
    IRECT rect;  // the field, one pixel wider and taller than the text rectangle
    std::string text;
  };

  int ControlAt(int x, int y) const;
  void Press(int i, int x, int y, const IMouseMod& mod, bool doubleClick);
  // True when an open entry field takes the press.
  bool EntryTakesPress(int x, int y, bool doubleClick);
  void CloseEntry(bool confirm);
  void DrawEntry();

  IPlugBase* mPlug;
  int mWidth, mHeight, mFPS;
  void EnsurePicture() const;
  mutable IPicture mPicture;
#ifndef _WIN32
  mutable cairo_surface_t* mSurface = nullptr;
#endif
  bool mDrawing = false;
  IRECT mClip;               // while drawing
  std::vector<IRECT> mClips;  // PushClip's saved clips
  std::vector<IRECT> mTextAreas;
  std::vector<Image> mImages;
  IFontRaster mFonts;
  std::vector<std::unique_ptr<IControl>> mControls;
  std::vector<std::vector<IControl*>> mParamControls;  // by parameter index, in attaching order
  std::vector<IRECT> mRegions;  // scratch of Draw
  std::vector<IRECT> mPending;  // regions to redraw that belong to no control (the entry field)
  struct Damage {
    int window;
    std::vector<IRECT> rects;
  };
  std::vector<Damage> mDamage;
  int mNextWindow = 0;
  int mCapture = -1;            // control holding the mouse
  int mEditParam = -1;          // parameter whose edit the release ends
  int mMouseX = 0, mMouseY = 0;
  std::vector<IRECT> mDrawn;  // DrawWindow's scratch: its regions also reach every damage list
  int mTicks = 0;
  Entry mEntry;
};
