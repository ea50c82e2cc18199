#include "plugin/gui/IGraphics.h"

#include "plugin/gui/IControl.h"

IGraphics::IGraphics(IPlugBase* plug, int width, int height, int fps)
    : mPlug(plug), mWidth(width), mHeight(height), mFPS(fps) {}

IGraphics::~IGraphics() = default;

int IGraphics::AttachControl(IControl* control) {
  mControls.emplace_back(control);
  return NControls() - 1;
}

void IGraphics::SetParameterFromPlug(int paramIdx, double normalized) {
  for (auto& c : mControls)
    if (c->ParamIdx() == paramIdx) c->SetValueFromPlug(normalized);
}
