/*
 * Runs the editor panel: it composites the controls into one off-screen picture and passes mouse
 * and keys to them or to the typed-entry field. Controls carry redraw marks and the field queues
 * its rectangle; Draw gathers both into regions, repaints what overlaps each, and adds the region
 * to the damage list of every registered window. A press captures one control until release or
 * cancel, with an edit open at the plug-in if the control is bound to a parameter. State is
 * brought up to date before calls that may reach the host, because those can come back in here.
 */
#include "plugin/gui/IGraphics.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "plugin/IPlugBase.h"
#include "plugin/gui/IPngImage.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace {

bool EndsWithPng(const std::string& name) {
  if (name.size() < 3) return false;
  const char* tail = name.c_str() + name.size() - 3;
  return std::tolower(static_cast<unsigned char>(tail[0])) == 'p' &&
         std::tolower(static_cast<unsigned char>(tail[1])) == 'n' &&
         std::tolower(static_cast<unsigned char>(tail[2])) == 'g';
}

// Typed numbers are read the same whatever locale the host has set.
double ReadNumber(const std::string& text) {
#ifdef _WIN32
  static const _locale_t cLocale = _create_locale(LC_ALL, "C");
  return cLocale ? _strtod_l(text.c_str(), nullptr, cLocale) : std::strtod(text.c_str(), nullptr);
#else
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  return cLocale ? strtod_l(text.c_str(), nullptr, cLocale) : std::strtod(text.c_str(), nullptr);
#endif
}

#ifndef _WIN32
// The drawing libraries set up tables when they load (pixman's, under cairo) that they never free.
// A host unloading the plug-in would unload them too and lose those tables at every load, so they
// stay loaded from the module's own loading on.
const bool kDrawingLibrariesKept = [] {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&cairo_image_surface_create), &info) || !info.dli_fname) return false;
  // RTLD_NOLOAD finds only a library that is already loaded, and RTLD_NODELETE outlasts the
  // handle, so the dlclose below gives back the reference without undoing it.
  void* cairo = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  if (cairo) dlclose(cairo);
  return cairo != nullptr;
}();
#endif

const IColor kSelectionBackground{255, 51, 153, 255};
const IColor kSelectionText{255, 255, 255, 255};

}  // namespace

// Every accepted character is ASCII, so OnKey's cast to char loses nothing and one pop_back
// removes one whole character. There is no exponent: typing 1e5 leaves 15.
bool IGraphics::EntryAccepts(char32_t ch) {
  return (ch >= U'0' && ch <= U'9') || ch == U'+' || ch == U'-' || ch == U'.';
}

IGraphics::IGraphics(IPlugBase* plug, int width, int height, int fps)
    : mPlug(plug), mWidth(width), mHeight(height), mFPS(fps) {
  // At 16384 x 16384 and 4 bytes a pixel the picture takes 2^30 bytes, so its size and the row
  // stride still fit an int.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
    throw std::runtime_error("editor picture: " + std::to_string(width) + " x " + std::to_string(height));
}

// Empty pixels mean not made yet. The picture is built in a local and moved in last, so a throw
// leaves the members as they were and the next call tries again.
void IGraphics::EnsurePicture() const {
  if (!mPicture.px.empty()) return;
  IPicture picture(mWidth, mHeight);
#ifndef _WIN32
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(picture.px.data()), CAIRO_FORMAT_ARGB32, mWidth, mHeight, 4 * mWidth);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    throw std::runtime_error("editor picture: " + std::to_string(mWidth) + " x " + std::to_string(mHeight));
  }
  mSurface = surface;
#endif
  mPicture = std::move(picture);  // the pixels stay where the surface points
}

IGraphics::~IGraphics() {
#ifndef _WIN32
  // The surface only borrows the pixels, and this body runs before mPicture is destroyed.
  if (mSurface) cairo_surface_destroy(mSurface);
#endif
}

IBitmap IGraphics::LoadIBitmap(int id, const char* name, int nStates) {
  const std::string fileName = name ? name : "";
  auto fail = [&](const std::string& why) {
    throw std::runtime_error("editor image " + std::to_string(id) + " \"" + fileName + "\": " + why);
  };
  if (!EndsWithPng(fileName)) fail("not a PNG name");
  if (nStates < 1) fail("no frames");
  const IPicture* picture = nullptr;
  // The id alone decides: a second load under another name gets the first image, while nStates may
  // differ because it lives in the handle.
  for (const Image& i : mImages)
    if (i.id == id) picture = i.picture.get();
  if (!picture) {
    const IEmbeddedResource* resource = FindEmbeddedResource(id, name);
    if (!resource) fail("not embedded in the module");
    std::shared_ptr<const IPicture> shared;
    try {
      shared = SharedImage(*resource);
    } catch (const std::runtime_error& e) {
      fail(e.what());
    }
    mImages.push_back({id, shared});
    picture = shared.get();
  }
  IBitmap bitmap{id, picture->w, picture->h, nStates};
  if (bitmap.H < nStates) fail("fewer rows than frames");
  return bitmap;
}

// control must not be null. If the parameter's list cannot grow, popping mControls deletes the
// control, and no list points to it by then.
int IGraphics::AttachControl(IControl* control) {
  std::unique_ptr<IControl> owned(control);
  mControls.push_back(std::move(owned));  // on a throw, `owned` still has it
  if (const int idx = control->ParamIdx(); idx >= 0) {
    try {
      if (mParamControls.size() <= static_cast<size_t>(idx)) mParamControls.resize(static_cast<size_t>(idx) + 1);
      mParamControls[static_cast<size_t>(idx)].push_back(control);
    } catch (...) {
      mControls.pop_back();
      throw;
    }
  }
  control->SetGraphics(this);
  return NControls() - 1;
}

// The value is clamped to 0..1, so 1.3 is shown as 1, and NaN becomes 0 because it fails the
// comparison with 0.
void IGraphics::SetParameterFromPlug(int paramIdx, double normalized) {
  if (paramIdx < 0 || static_cast<size_t>(paramIdx) >= mParamControls.size()) return;
  // Hosts that send every parameter with every block mostly send what the control already shows.
  const double shown = normalized > 0.0 ? std::min(normalized, 1.0) : 0.0;
  for (IControl* c : mParamControls[static_cast<size_t>(paramIdx)])
    if (!(c->GetValue() == shown)) c->SetValueFromPlug(shown);
}

void IGraphics::Draw(std::vector<IRECT>& changed, bool all, bool tick) {
  const IRECT panel{0, 0, mWidth, mHeight};
  // A whole drawing shows the current state too, without moving the ballistics on.
  if (!all && tick) ++mTicks;
  // Animate comes before the marks are taken, so a control it marks is drawn in this same pass.
  for (auto& c : mControls) c->Animate();
  mRegions.clear();
  for (auto& c : mControls)
    if (c->TakeDirty() && !all) mRegions.push_back(c->GetRECT());
  mRegions.insert(mRegions.end(), mPending.begin(), mPending.end());
  mPending.clear();
  if (all) mRegions.assign(1, panel);
  if (mRegions.empty()) return;
  mTextAreas.clear();

  EnsurePicture();
#ifndef _WIN32
  cairo_surface_flush(mSurface);  // anyone who drew through the cairo view is done
#endif
  // The primitives work only while this flag is set; the destructor clears it even when a
  // control's Draw throws.
  struct Drawing {
    bool& on;
    explicit Drawing(bool& flag) : on(flag) { on = true; }
    ~Drawing() { on = false; }
  } drawing(mDrawing);
  for (const IRECT& r : mRegions) {
    const IRECT region = r.Intersect(panel);
    if (region.Empty()) continue;
    // The clip is set per region, not per control: a PushClip without its PopClip would narrow the
    // controls drawn later in the region.
    mClip = region;
    mClips.clear();
    for (auto& c : mControls)
      if (!c->IsHidden() && c->GetRECT().Intersects(region)) c->Draw(*this);
    if (mEntry.open && mEntry.rect.Intersects(region)) DrawEntry();
    changed.push_back(region);
    for (Damage& d : mDamage) {
      // A window that has not copied for long gets the whole panel once rather than an ever longer list.
      if (d.rects.size() >= 64) d.rects.assign(1, panel);
      if (d.rects.size() != 1 || !(d.rects[0] == panel)) d.rects.push_back(region);
    }
  }
#ifndef _WIN32
  cairo_surface_mark_dirty(mSurface);
#endif
}

// Numbers are not reused, and the list stays in registration order, which DrawWindow needs to find
// the oldest window at the front. A new window starts without damage, so what was drawn earlier is
// not reported to it.
int IGraphics::AddWindow() {
  mDamage.push_back({mNextWindow, {}});
  return mNextWindow++;
}

void IGraphics::RemoveWindow(int window) {
  mDamage.erase(std::remove_if(mDamage.begin(), mDamage.end(), [&](const Damage& d) { return d.window == window; }),
                mDamage.end());
}

void IGraphics::DrawWindow(int window, std::vector<IRECT>& rects, bool tick) {
  mDrawn.clear();
  // Drawing comes first so that this pass's regions are in the damage handed over next. mDrawn is
  // not passed on, since it would list them twice.
  Draw(mDrawn, false, tick && !mDamage.empty() && mDamage.front().window == window);
  TakeDamage(window, rects);
}

void IGraphics::TakeDamage(int window, std::vector<IRECT>& rects) {
  for (Damage& d : mDamage)
    if (d.window == window) {
      rects.insert(rects.end(), d.rects.begin(), d.rects.end());
      d.rects.clear();
    }
}

void IGraphics::DrawBitmap(const IBitmap& bitmap, const IRECT& dest, int frame, const IChannelBlend& blend) {
  const IPicture* image = nullptr;
  for (const Image& i : mImages)
    if (i.id == bitmap.id) image = i.picture.get();
  if (!mDrawing || !image || bitmap.N < 1) return;
  // The start row is computed in fractions and then rounded, so uneven strips do not drift: with H
  // = 10 and N = 4, frames 1 to 4 start at rows 0, 3, 5 and 8. With H = 100, frame 0 gives row -24
  // and is refused below.
  const int row = static_cast<int>(bitmap.H * (frame - 1.0) / bitmap.N + 0.5);
  const IRECT r = dest.Intersect({dest.L, dest.T, dest.L + bitmap.W, dest.T + bitmap.FrameHeight()});
  if (r.Empty() || row < 0 || row >= image->h) return;
  const IRECT placed{dest.L, dest.T, r.R, r.B};
  if (blend.method == IChannelBlend::kBlendNone)
    CopyPixels(mPicture, mClip, *image, 0, row, placed);
  else
    BlendPixels(mPicture, mClip, *image, 0, row, placed, WeightUn8(blend.weight));
}

void IGraphics::FillIRect(const IColor& color, const IRECT& rect) {
  if (mDrawing) FillRect(mPicture, mClip, rect, color);
}

void IGraphics::DrawPolyline(const IColor& color, const IPoint* points, int count, float width) {
  if (mDrawing && points && count >= 2) StrokePolyline(mPicture, mClip, points, count, width, color);
}

void IGraphics::FillCircle(const IColor& color, float x, float y, float radius) {
  if (mDrawing && radius > 0) FillDisc(mPicture, mClip, x, y, radius, color);
}

void IGraphics::PushClip(const IRECT& rect) {
  if (!mDrawing) return;
  mClips.push_back(mClip);
  mClip = mClip.Intersect(rect);
}

void IGraphics::PopClip() {
  if (!mDrawing || mClips.empty()) return;
  mClip = mClips.back();
  mClips.pop_back();
}

namespace {

struct TextPlace {
  double x, y, advance;
};

// Where `text` starts (its baseline) in rect.
TextPlace PlaceText(IFontRaster& fonts, const IText& style, const char* text, const IRECT& rect) {
  // x ends on a whole pixel because the callers cut it to int. With L = 10, a width of 50 and an
  // advance of 31, centred text would start at 19.5 and is moved to 20. Text wider than rect
  // starts left of it when centred or far-aligned.
  const IFontRaster::Metrics m = fonts.Measure(style, text);
  double x = rect.L;
  if (style.align == IText::kAlignCenter) x = std::round(rect.L + (rect.W() - m.advance) / 2.0);
  if (style.align == IText::kAlignFar) x = std::round(rect.R - m.advance);
  return {x, rect.T + std::round(m.ascent), m.advance};
}

}  // namespace

void IGraphics::DrawIText(const IText& style, const char* text, const IRECT& rect) {
  if (!mDrawing || !text || !*text) return;
  const TextPlace place = PlaceText(mFonts, style, text, rect);
  ICoverage coverage;
  mFonts.Rasterize(style, text, static_cast<int>(place.x), static_cast<int>(place.y), coverage);
  FillCoverage(mPicture, mClip, coverage, style.color);
  mTextAreas.push_back(coverage.Area().Intersect(mClip));
}

void IGraphics::DrawEntry() {
  const IText& style = mEntry.control->GetText();
  const IRECT& field = mEntry.rect;
  const IRECT textRect{field.L, field.T, field.R - 1, field.B - 1};
  FillRect(mPicture, mClip, field, style.entryBackground);
  const TextPlace place = PlaceText(mFonts, style, mEntry.text.c_str(), textRect);
  // An emptied field has nothing to highlight, so it shows the caret even while allSelected is
  // set.
  const bool selected = mEntry.allSelected && !mEntry.text.empty();
  const int x = static_cast<int>(place.x);
  if (selected) {
    const IRECT selection{x, field.T + 1, static_cast<int>(std::ceil(place.x + place.advance)), field.B - 1};
    FillRect(mPicture, mClip, selection, kSelectionBackground);
  }
  if (!mEntry.text.empty()) {
    ICoverage coverage;
    mFonts.Rasterize(style, mEntry.text.c_str(), x, static_cast<int>(place.y), coverage);
    FillCoverage(mPicture, mClip, coverage, selected ? kSelectionText : style.entryText);
    mTextAreas.push_back(coverage.Area().Intersect(mClip));
  }
  if (!selected) {
    // The caret, after the last character.
    const int caret = static_cast<int>(std::round(place.x + place.advance));
    FillRect(mPicture, mClip, {caret, field.T + 3, caret + 1, field.B - 3}, style.entryText);
  }
}

int IGraphics::ControlAt(int x, int y) const {
  for (int i = NControls() - 1; i >= 0; --i) {
    const IControl& c = *mControls[i];
    if (!c.IsHidden() && !c.IsGrayed() && c.GetRECT().Contains(x, y)) return i;
  }
  return -1;
}

void IGraphics::OnMouseDown(int x, int y, const IMouseMod& mod) {
  if (EntryTakesPress(x, y, false)) return;
  const int i = ControlAt(x, y);
  // A second button pressed during a capture starts nothing, so one press's edit is not mixed with
  // another's.
  if (mCapture < 0 && i >= 0) Press(i, x, y, mod, false);
}

void IGraphics::OnMouseDblClick(int x, int y, const IMouseMod& mod) {
  if (EntryTakesPress(x, y, true)) return;
  const int i = ControlAt(x, y);
  if (mCapture < 0 && i >= 0) Press(i, x, y, mod, true);
}

bool IGraphics::EntryTakesPress(int x, int y, bool doubleClick) {
  if (!mEntry.open) return false;
  if (!mEntry.rect.Contains(x, y)) {
    CloseEntry(true);
  } else if (doubleClick) {
    mEntry.allSelected = true;
    mPending.push_back(mEntry.rect);
  }
  return true;
}

void IGraphics::Press(int i, int x, int y, const IMouseMod& mod, bool doubleClick) {
  IControl* c = mControls[i].get();
  const int paramIdx = c->ParamIdx();
  const bool bound = mPlug && mPlug->GetParam(paramIdx);
  // Returning before the capture is set makes the matching release do nothing.
  if (mod.R && bound) {
    mPlug->PopupParamMenu(paramIdx, x, y);
    return;
  }
  mCapture = i;
  mMouseX = x;
  mMouseY = y;
  if (bound) {
    // Set before the call: if the host closes the editor inside it, CancelPress needs mEditParam
    // to end the edit.
    mEditParam = paramIdx;
    mPlug->BeginInformHostOfParamChange(paramIdx);
    if (mCapture != i) return;  // the host closed the editor from inside its beginEdit
  }
  if (doubleClick && !c->MouseDblAsSingleClick())
    c->OnMouseDblClick(x, y, mod);
  else
    c->OnMouseDown(x, y, mod);
}

void IGraphics::OnMouseUp(int x, int y, const IMouseMod& mod) {
  if (mCapture < 0) return;
  IControl* c = mControls[mCapture].get();
  const int paramIdx = mEditParam;
  // Cleared before either call, so a CancelPress from inside the host finds nothing and the edit
  // ends once. The control's handler runs before the end is reported, so a value it sets still
  // belongs to the edit.
  mCapture = mEditParam = -1;
  c->OnMouseUp(x, y, mod);
  if (paramIdx >= 0) mPlug->EndInformHostOfParamChange(paramIdx);
}

void IGraphics::CancelPress() {
  if (mCapture < 0) return;
  const int paramIdx = mEditParam;
  mCapture = mEditParam = -1;
  if (paramIdx >= 0) mPlug->EndInformHostOfParamChange(paramIdx);
}

void IGraphics::OnMouseDrag(int x, int y, const IMouseMod& mod) {
  if (mCapture < 0) return;
  const int dX = x - mMouseX, dY = y - mMouseY;
  mMouseX = x;
  mMouseY = y;
  if (dX || dY) mControls[mCapture]->OnMouseDrag(x, y, dX, dY, mod);
}

void IGraphics::OnMouseWheel(int x, int y, const IMouseMod& mod, float steps) {
  if (mEntry.open || mCapture >= 0) return;
  const int i = ControlAt(x, y);
  if (i >= 0) mControls[i]->OnMouseWheel(x, y, mod, steps);
}

void IGraphics::PromptUserInput(IControl* control, int paramIdx, const IRECT& textRect) {
  CloseEntry(true);
  const IParam* param = mPlug ? mPlug->GetParam(paramIdx) : nullptr;
  // A parameter with display texts would take a menu of them; the editor binds none to a field.
  if (!control || !param || param->Type() != IParam::kTypeDouble || textRect.Empty()) return;
  char text[IParam::kDisplayLength];
  param->GetDisplayForHost(param->Value(), text, false);
  mEntry.text = text;
  mEntry.open = true;
  mEntry.allSelected = true;
  mEntry.control = control;
  mEntry.paramIdx = paramIdx;
  mEntry.rect = {textRect.L, textRect.T, textRect.R + 1, textRect.B + 1};
  mPending.push_back(mEntry.rect);
}

bool IGraphics::OnKey(const IKeyPress& key) {
  if (!mEntry.open) return false;
  switch (key.key) {
    case IKeyPress::kReturn:
      CloseEntry(true);
      return true;
    case IKeyPress::kEscape:
      CloseEntry(false);
      return true;
    case IKeyPress::kBackspace:
      if (mEntry.allSelected)
        mEntry.text.clear();
      else if (!mEntry.text.empty())
        mEntry.text.pop_back();
      mEntry.allSelected = false;
      break;
    case IKeyPress::kChar:
      if (!EntryAccepts(key.ch)) return true;
      // Clearing comes before the length check, so typing over a full, selected field works. The
      // limit covers typing only; the pre-filled text is not cut to it.
      if (mEntry.allSelected) mEntry.text.clear();
      mEntry.allSelected = false;
      if (static_cast<int>(mEntry.text.size()) < kEntryMaxChars) mEntry.text.push_back(static_cast<char>(key.ch));
      break;
    case IKeyPress::kOther:
      return false;
  }
  mPending.push_back(mEntry.rect);
  return true;
}

void IGraphics::OnFocusLost() { CloseEntry(true); }

void IGraphics::SetEntryText(const std::string& text) {
  if (!mEntry.open) return;
  mEntry.text.clear();
  // Refused characters are skipped rather than ending the text: "-12.5 dB" becomes "-12.5". Only
  // the first 7 accepted ones are kept.
  for (char c : text)
    if (EntryAccepts(static_cast<unsigned char>(c)) && static_cast<int>(mEntry.text.size()) < kEntryMaxChars)
      mEntry.text.push_back(c);
  mEntry.allSelected = false;
  mPending.push_back(mEntry.rect);
}

void IGraphics::CloseEntry(bool confirm) {
  if (!mEntry.open) return;
  // The field is closed before the control gets the value, so a nested close from the host finds
  // nothing open and the value is set once. Moving alone would leave `open` true, hence the fresh
  // Entry.
  Entry entry = std::move(mEntry);
  mEntry = Entry{};
  mPending.push_back(entry.rect);
  entry.control->SetDirty();
  // mPlug needs no check here: a field opens only after mPlug has given a parameter.
  const IParam* param = mPlug->GetParam(entry.paramIdx);
  if (!confirm || !param) return;
  // Reading stops at the first character that does not fit: 1.2.3 gives 1.2, and a lone sign or
  // empty text gives 0. Clamp is applied to the plain value, before it is normalized for the
  // control.
  const double v = param->Clamp(ReadNumber(entry.text.substr(0, kEntryReadChars)));
  entry.control->SetValueAsEdit(param->GetNormalized(v));
}
