/*
 * Keeps a control's normalised value in step with the plug-in and turns mouse gestures into new
 * values. Values from either side pass the same clamp and set the redraw mark, but only the user
 * path forwards the result to the plug-in. Press, drag and double-click handlers send bare values
 * because IGraphics::Press has already begun the edit that the release ends. A wheel notch or
 * typed entry has no press around it, so SetValueAsEdit supplies its own begin and end.
 */
#include "plugin/gui/IControl.h"

#include <algorithm>

#include "plugin/IPlugBase.h"
#include "plugin/gui/IGraphics.h"

namespace {

// NaN fails the comparison and becomes 0, so it is never stored.
double ClampUnit(double n) { return n > 0.0 ? std::min(n, 1.0) : 0.0; }

IRECT FrameRect(int x, int y, const IBitmap& bitmap) { return {x, y, x + bitmap.W, y + bitmap.FrameHeight()}; }

}  // namespace

IRECT IRECT::Intersect(const IRECT& o) const {
  IRECT r{std::max(L, o.L), std::max(T, o.T), std::min(R, o.R), std::min(B, o.B)};
  // Disjoint inputs give negative sizes, which are replaced by the all-zero rectangle.
  return r.Empty() ? IRECT{} : r;
}

int FrameForValue(double n, int frames) {
  // Rounds to the nearest frame: with 5 frames, n = 0.5 gives 4 * 0.5 + 0.5 = 2.5, cut to 2, hence
  // frame 3.
  const int k = static_cast<int>((frames - 1) * ClampUnit(n) + 0.5) + 1;
  return std::min(frames, std::max(1, k));
}

IControl::IControl(IPlugBase* plug, IRECT rect, int paramIdx, IChannelBlend blend)
    : mPlug(plug), mRECT(rect), mParamIdx(paramIdx), mBlend(blend) {}

void IControl::SetValueFromPlug(double n) {
  mValue.store(ClampUnit(n), std::memory_order_relaxed);
  SetDirty();
}

void IControl::SetValueFromUserInput(double n) {
  SetValueFromPlug(n);
  // Sends the stored value rather than n, so the plug-in receives it clamped.
  if (mPlug && mParamIdx >= 0) mPlug->SetParameterFromGUI(mParamIdx, GetValue());
}

void IControl::SetValueAsEdit(double n) {
  // Decided once, so that begin and end stay paired.
  const bool inform = mPlug && mPlug->GetParam(mParamIdx);
  if (inform) mPlug->BeginInformHostOfParamChange(mParamIdx);
  SetValueFromUserInput(n);
  if (inform) mPlug->EndInformHostOfParamChange(mParamIdx);
}

void IControl::GrayOut(bool gray) {
  mGrayed.store(gray, std::memory_order_release);
  SetDirty();
}

void IControl::OnMouseDown(int, int, const IMouseMod&) {}
void IControl::OnMouseUp(int, int, const IMouseMod&) {}
void IControl::OnMouseDrag(int, int, int, int, const IMouseMod&) {}
void IControl::OnMouseWheel(int, int, const IMouseMod&, float) {}

void IControl::OnMouseDblClick(int, int, const IMouseMod&) {
  if (mDefaultValue >= 0.0) SetValueFromUserInput(mDefaultValue);
}

IBitmapControl::IBitmapControl(IPlugBase* plug, int x, int y, int paramIdx, const IBitmap& bitmap,
                               IChannelBlend::EBlendMethod blend)
    : IControl(plug, FrameRect(x, y, bitmap), paramIdx, {blend, 1.0f}), mBitmap(bitmap) {}

void IBitmapControl::Draw(IGraphics& g) {
  g.DrawBitmap(mBitmap, mRECT, FrameForValue(GetValue(), mBitmap.N), Blend());
}

ISwitchControl::ISwitchControl(IPlugBase* plug, int x, int y, int paramIdx, const IBitmap& bitmap,
                               IChannelBlend::EBlendMethod blend)
    : IBitmapControl(plug, x, y, paramIdx, bitmap, blend) {}

void ISwitchControl::OnMouseDown(int, int, const IMouseMod&) {
  double n = GetValue() + (mBitmap.N > 1 ? 1.0 / (mBitmap.N - 1) : 1.0);
  // Three frames step through 0, 0.5 and 1; the next sum, 1.5, wraps to 0. The margin of 0.001
  // keeps rounding in the summed steps from wrapping before the last frame.
  if (n > 1.001) n = 0.0;
  SetValueFromUserInput(n);
}

IKnobControl::IKnobControl(IPlugBase* plug, IRECT rect, int paramIdx, EDirection direction, double gearing)
    : IControl(plug, rect, paramIdx, {IChannelBlend::kBlendAlpha, 1.0f}), mDirection(direction), mGearing(gearing) {}

void IKnobControl::OnMouseDrag(int, int, int dX, int dY, const IMouseMod& mod) {
  const double gearing = mod.S || mod.C ? 10.0 * mGearing : mGearing;
  // Up and right turn the knob up.
  const double travel = mDirection == kVertical ? -static_cast<double>(dY) / mRECT.H() : static_cast<double>(dX) / mRECT.W();
  // Adds to the clamped value, so travel beyond an end is dropped and turning back acts at once.
  // With gearing 4, a drag of 40 pixels on a knob 40 pixels high moves it by 0.25.
  SetValueFromUserInput(GetValue() + travel / gearing);
}

void IKnobControl::OnMouseWheel(int, int, const IMouseMod& mod, float steps) {
  SetValueAsEdit(GetValue() + (mod.S || mod.C ? 0.001 : 0.01) * steps);
}

IKnobMultiControl::IKnobMultiControl(IPlugBase* plug, int x, int y, int paramIdx, const IBitmap& bitmap,
                                     EDirection direction, double gearing)
    : IKnobControl(plug, FrameRect(x, y, bitmap), paramIdx, direction, gearing), mBitmap(bitmap) {}

void IKnobMultiControl::Draw(IGraphics& g) {
  g.DrawBitmap(mBitmap, mRECT, FrameForValue(GetValue(), mBitmap.N), Blend());
}
