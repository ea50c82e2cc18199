#include "plugin/gui/IControl.h"

#include <algorithm>

#include "plugin/IPlugBase.h"

namespace {

double ClampUnit(double n) { return n > 0.0 ? std::min(n, 1.0) : 0.0; }

IRECT FrameRect(int x, int y, const IBitmap& bitmap) { return {x, y, x + bitmap.W, y + bitmap.FrameHeight()}; }

}  // namespace

IControl::IControl(IPlugBase* plug, IRECT rect, int paramIdx, IChannelBlend blend)
    : mPlug(plug), mRECT(rect), mParamIdx(paramIdx), mBlend(blend) {}

void IControl::SetValueFromPlug(double n) {
  mValue.store(ClampUnit(n), std::memory_order_relaxed);
  SetDirty();
}

void IControl::SetValueFromUserInput(double n) {
  SetValueFromPlug(n);
  if (mPlug && mParamIdx >= 0) mPlug->SetParameterFromGUI(mParamIdx, GetValue());
}

void IControl::GrayOut(bool gray) {
  mGrayed.store(gray, std::memory_order_release);
  SetDirty();
}

IBitmapControl::IBitmapControl(IPlugBase* plug, int x, int y, int paramIdx, const IBitmap& bitmap,
                               IChannelBlend::EBlendMethod blend)
    : IControl(plug, FrameRect(x, y, bitmap), paramIdx, {blend, 1.0f}), mBitmap(bitmap) {}

ISwitchControl::ISwitchControl(IPlugBase* plug, int x, int y, int paramIdx, const IBitmap& bitmap,
                               IChannelBlend::EBlendMethod blend)
    : IBitmapControl(plug, x, y, paramIdx, bitmap, blend) {}

IKnobControl::IKnobControl(IPlugBase* plug, IRECT rect, int paramIdx, EDirection direction, double gearing)
    : IControl(plug, rect, paramIdx, {IChannelBlend::kBlendAlpha, 1.0f}), mDirection(direction), mGearing(gearing) {}

IKnobMultiControl::IKnobMultiControl(IPlugBase* plug, int x, int y, int paramIdx, const IBitmap& bitmap,
                                     EDirection direction, double gearing)
    : IKnobControl(plug, FrameRect(x, y, bitmap), paramIdx, direction, gearing), mBitmap(bitmap) {}
