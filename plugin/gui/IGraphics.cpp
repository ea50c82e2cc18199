#include "plugin/gui/IGraphics.h"

#include <cairo-ft.h>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <locale.h>
#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "plugin/IPlugBase.h"
#include "plugin/gui/IPngImage.h"

namespace {

bool EndsWithPng(const std::string& name) {
  return name.size() >= 3 && strcasecmp(name.c_str() + name.size() - 3, "png") == 0;
}

// Typed numbers are read the same whatever locale the host has set.
double ReadNumber(const std::string& text) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  return cLocale ? strtod_l(text.c_str(), nullptr, cLocale) : std::strtod(text.c_str(), nullptr);
}

bool EntryAccepts(char32_t ch) { return (ch >= U'0' && ch <= U'9') || ch == U'+' || ch == U'-' || ch == U'.'; }

void SetColor(cairo_t* cr, const IColor& c) {
  cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0);
}

void FillRect(cairo_t* cr, const IRECT& r, const IColor& c) {
  SetColor(cr, c);
  cairo_rectangle(cr, r.L, r.T, r.W(), r.H());
  cairo_fill(cr);
}

// The drawing libraries set up tables when they load (pixman's, under cairo) that they never free.
// A host unloading the plug-in would unload them too and lose those tables at every load, so they
// stay loaded from the module's own loading on.
const bool kDrawingLibrariesKept = [] {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&cairo_image_surface_create), &info) || !info.dli_fname) return false;
  void* cairo = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  if (cairo) dlclose(cairo);
  return cairo != nullptr;
}();

const IColor kSelectionBackground{255, 51, 153, 255};
const IColor kSelectionText{255, 255, 255, 255};

}  // namespace

IGraphics::IGraphics(IPlugBase* plug, int width, int height, int fps)
    : mPlug(plug), mWidth(width), mHeight(height), mFPS(fps) {
  mSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(mSurface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(mSurface);
    throw std::runtime_error("editor picture: " + std::to_string(width) + " x " + std::to_string(height));
  }
}

IGraphics::~IGraphics() {
  for (Image& i : mImages) cairo_surface_destroy(i.surface);
  for (auto& f : mFonts) cairo_font_face_destroy(f.second);
  cairo_surface_destroy(mSurface);
}

IBitmap IGraphics::LoadIBitmap(int id, const char* name, int nStates) {
  const std::string fileName = name ? name : "";
  auto fail = [&](const std::string& why) {
    throw std::runtime_error("editor image " + std::to_string(id) + " \"" + fileName + "\": " + why);
  };
  if (!EndsWithPng(fileName)) fail("not a PNG name");
  if (nStates < 1) fail("no frames");
  cairo_surface_t* surface = nullptr;
  for (const Image& i : mImages)
    if (i.id == id) surface = i.surface;
  if (!surface) {
    const IEmbeddedResource* resource = FindEmbeddedResource(name);
    if (!resource) fail("not embedded in the module");
    try {
      surface = SharedImage(*resource);
    } catch (const std::exception& e) {
      fail(e.what());
    }
    try {
      mImages.push_back({id, surface});
    } catch (...) {
      cairo_surface_destroy(surface);
      throw;
    }
  }
  IBitmap bitmap{id, cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface), nStates};
  if (bitmap.H < nStates) fail("fewer rows than frames");
  return bitmap;
}

int IGraphics::AttachControl(IControl* control) {
  std::unique_ptr<IControl> owned(control);
  mControls.push_back(std::move(owned));  // on a throw, `owned` still has it
  control->SetGraphics(this);
  return NControls() - 1;
}

void IGraphics::SetParameterFromPlug(int paramIdx, double normalized) {
  for (auto& c : mControls)
    if (c->ParamIdx() == paramIdx) c->SetValueFromPlug(normalized);
}

void IGraphics::Draw(std::vector<IRECT>& changed, bool all) {
  const IRECT panel{0, 0, mWidth, mHeight};
  // A whole drawing shows the current state too, without moving the ballistics on.
  if (!all) ++mTicks;
  for (auto& c : mControls) c->Animate();
  mRegions.clear();
  for (auto& c : mControls)
    if (c->TakeDirty() && !all) mRegions.push_back(c->GetRECT());
  mRegions.insert(mRegions.end(), mPending.begin(), mPending.end());
  mPending.clear();
  if (all) mRegions.assign(1, panel);
  if (mRegions.empty()) return;

  struct Context {
    cairo_t*& cr;
    explicit Context(cairo_t*& c, cairo_surface_t* s) : cr(c) { cr = cairo_create(s); }
    ~Context() {
      cairo_destroy(cr);
      cr = nullptr;
    }
  } context(mCr, mSurface);
  for (const IRECT& r : mRegions) {
    const IRECT region = r.Intersect(panel);
    if (region.Empty()) continue;
    cairo_save(mCr);
    cairo_rectangle(mCr, region.L, region.T, region.W(), region.H());
    cairo_clip(mCr);
    for (auto& c : mControls)
      if (!c->IsHidden() && c->GetRECT().Intersects(region)) c->Draw(*this);
    if (mEntry.open && mEntry.rect.Intersects(region)) DrawEntry();
    cairo_restore(mCr);
    changed.push_back(region);
    for (Damage& d : mDamage) {
      // A window that has not copied for long gets the whole panel once rather than an ever longer list.
      if (d.rects.size() >= 64) d.rects.assign(1, panel);
      if (d.rects.size() != 1 || !(d.rects[0] == panel)) d.rects.push_back(region);
    }
  }
  cairo_surface_flush(mSurface);
}

int IGraphics::AddWindow() {
  mDamage.push_back({mNextWindow, {}});
  return mNextWindow++;
}

void IGraphics::RemoveWindow(int window) {
  mDamage.erase(std::remove_if(mDamage.begin(), mDamage.end(), [&](const Damage& d) { return d.window == window; }),
                mDamage.end());
}

void IGraphics::TakeDamage(int window, std::vector<IRECT>& rects) {
  for (Damage& d : mDamage)
    if (d.window == window) {
      rects.insert(rects.end(), d.rects.begin(), d.rects.end());
      d.rects.clear();
    }
}

void IGraphics::DrawBitmap(const IBitmap& bitmap, const IRECT& dest, int frame, const IChannelBlend& blend) {
  cairo_surface_t* image = nullptr;
  for (const Image& i : mImages)
    if (i.id == bitmap.id) image = i.surface;
  if (!mCr || !image || bitmap.N < 1) return;
  const int row = static_cast<int>(bitmap.H * (frame - 1.0) / bitmap.N + 0.5);
  const IRECT r = dest.Intersect({dest.L, dest.T, dest.L + bitmap.W, dest.T + bitmap.FrameHeight()});
  if (r.Empty()) return;
  cairo_save(mCr);
  cairo_rectangle(mCr, r.L, r.T, r.W(), r.H());
  cairo_clip(mCr);
  cairo_set_source_surface(mCr, image, dest.L, dest.T - row);
  cairo_pattern_set_filter(cairo_get_source(mCr), CAIRO_FILTER_NEAREST);
  if (blend.method == IChannelBlend::kBlendNone) {
    cairo_set_operator(mCr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(mCr);
  } else {
    cairo_paint_with_alpha(mCr, blend.weight);
  }
  cairo_restore(mCr);
}

void IGraphics::FillIRect(const IColor& color, const IRECT& rect) {
  if (!mCr || rect.Empty()) return;
  cairo_save(mCr);
  FillRect(mCr, rect, color);
  cairo_restore(mCr);
}

void IGraphics::DrawPolyline(const IColor& color, const IPoint* points, int count, float width) {
  if (!mCr || !points || count < 2) return;
  cairo_save(mCr);
  SetColor(mCr, color);
  cairo_set_line_width(mCr, width);
  cairo_set_line_join(mCr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(mCr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(mCr, points[0].x + 0.5, points[0].y + 0.5);
  for (int i = 1; i < count; ++i) cairo_line_to(mCr, points[i].x + 0.5, points[i].y + 0.5);
  cairo_stroke(mCr);
  cairo_restore(mCr);
}

void IGraphics::FillCircle(const IColor& color, float x, float y, float radius) {
  if (!mCr || !(radius > 0)) return;
  cairo_save(mCr);
  SetColor(mCr, color);
  cairo_arc(mCr, x + 0.5, y + 0.5, radius, 0, 2 * M_PI);
  cairo_fill(mCr);
  cairo_restore(mCr);
}

void IGraphics::PushClip(const IRECT& rect) {
  if (!mCr) return;
  cairo_save(mCr);
  cairo_rectangle(mCr, rect.L, rect.T, rect.W(), rect.H());
  cairo_clip(mCr);
}

void IGraphics::PopClip() {
  if (mCr) cairo_restore(mCr);
}

cairo_font_face_t* IGraphics::FontFace(const IText& style) {
  const std::string key = style.font + (style.bold ? ":bold" : "") + (style.italic ? ":italic" : "");
  for (auto& f : mFonts)
    if (f.first == key) return f.second;
  // The face asked for, else a sans of the same weight (Verdana is missing on most Linux systems).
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
  try {
    mFonts.emplace_back(key, face);
  } catch (...) {
    cairo_font_face_destroy(face);
    throw;
  }
  return face;
}

void SetFixedFontOptions(cairo_t* cr) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
}

namespace {

struct TextPlace {
  double x, y, advance;
};

// Selects the style's face and size on cr and answers where `text` starts (its baseline) in rect.
TextPlace PlaceText(cairo_t* cr, cairo_font_face_t* face, const IText& style, const char* text, const IRECT& rect) {
  cairo_set_font_face(cr, face);
  cairo_set_font_size(cr, style.size);
  SetFixedFontOptions(cr);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, text, &ext);
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  double x = rect.L;
  if (style.align == IText::kAlignCenter) x = std::round(rect.L + (rect.W() - ext.x_advance) / 2.0);
  if (style.align == IText::kAlignFar) x = std::round(rect.R - ext.x_advance);
  return {x, rect.T + std::round(font.ascent), ext.x_advance};
}

}  // namespace

void IGraphics::DrawIText(const IText& style, const char* text, const IRECT& rect) {
  if (!mCr || !text || !*text) return;
  cairo_save(mCr);
  const TextPlace place = PlaceText(mCr, FontFace(style), style, text, rect);
  SetColor(mCr, style.color);
  cairo_move_to(mCr, place.x, place.y);
  cairo_show_text(mCr, text);
  cairo_restore(mCr);
}

void IGraphics::DrawEntry() {
  const IText& style = mEntry.control->GetText();
  const IRECT& field = mEntry.rect;
  const IRECT textRect{field.L, field.T, field.R - 1, field.B - 1};
  cairo_save(mCr);
  FillRect(mCr, field, style.entryBackground);
  const TextPlace place = PlaceText(mCr, FontFace(style), style, mEntry.text.c_str(), textRect);
  const bool selected = mEntry.allSelected && !mEntry.text.empty();
  if (selected) {
    cairo_rectangle(mCr, place.x, field.T + 1, place.advance, field.H() - 2);
    SetColor(mCr, kSelectionBackground);
    cairo_fill(mCr);
  }
  SetColor(mCr, selected ? kSelectionText : style.entryText);
  cairo_move_to(mCr, place.x, place.y);
  cairo_show_text(mCr, mEntry.text.c_str());
  if (!selected) {
    // The caret, after the last character.
    SetColor(mCr, style.entryText);
    cairo_rectangle(mCr, std::round(place.x + place.advance), field.T + 3, 1, field.H() - 6);
    cairo_fill(mCr);
  }
  cairo_restore(mCr);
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
  if (mod.R && bound) {
    mPlug->PopupParamMenu(paramIdx, x, y);
    return;
  }
  mCapture = i;
  mMouseX = x;
  mMouseY = y;
  if (bound) {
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

void IGraphics::CloseEntry(bool confirm) {
  if (!mEntry.open) return;
  Entry entry = std::move(mEntry);
  mEntry = Entry{};
  mPending.push_back(entry.rect);
  entry.control->SetDirty();
  const IParam* param = mPlug->GetParam(entry.paramIdx);
  if (!confirm || !param) return;
  const double v = param->Clamp(ReadNumber(entry.text.substr(0, kEntryReadChars)));
  entry.control->SetValueAsEdit(param->GetNormalized(v));
}
