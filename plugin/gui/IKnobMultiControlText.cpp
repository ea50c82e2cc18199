/*
 * Draws a filmstrip knob with its value printed along the bottom and sorts presses: one on the
 * printed value asks the IGraphics for typed entry, one elsewhere goes to the base knob's drag
 * handler.
 */
#include "plugin/gui/IKnobMultiControlText.h"

#include "plugin/IPlugBase.h"
#include "plugin/gui/IGraphics.h"

IKnobMultiControlText::IKnobMultiControlText(IPlugBase* plug, IRECT rect, int paramIdx, const IBitmap& bitmap,
                                             const IText& text, const char* unit)
    : IKnobControl(plug, rect, paramIdx, kVertical, 4.0),
      mTextRECT{rect.L, rect.B - kTextHeight, rect.R, rect.B},
      mImgRECT{rect.L, rect.T, rect.L + bitmap.W, rect.T + bitmap.FrameHeight()},
      mBitmap(bitmap),
      mUnit(unit ? unit : "") {
  mText = text;
  mTextEntryAllowed = true;
}

std::string IKnobMultiControlText::ValueText() const {
  const IParam* param = mPlug ? mPlug->GetParam(mParamIdx) : nullptr;
  if (!param) return {};
  char display[IParam::kDisplayLength];
  param->GetDisplayForHost(display);
  std::string text = display;
  // An end position's word ("off") is no quantity.
  const bool word = *param->GetEndText() && text == param->GetEndText();
  // With the unit "dB", a display of "-6.0" becomes "-6.0 dB"; an empty display or unit gets no
  // trailing space.
  if (!text.empty() && !mUnit.empty() && !word) text += " " + mUnit;
  return text;
}

void IKnobMultiControlText::Draw(IGraphics& g) {
  g.DrawBitmap(mBitmap, mImgRECT, FrameForValue(GetValue(), mBitmap.N), Blend());
  g.DrawIText(mText, ValueText().c_str(), mTextRECT);
}

void IKnobMultiControlText::OnMouseDown(int x, int y, const IMouseMod& mod) {
  if (!mTextRECT.Empty() && mTextRECT.Contains(x, y)) {
    if (mGraphics && mParamIdx >= 0 && mTextEntryAllowed) {
      mGraphics->PromptUserInput(this, mParamIdx, mTextRECT);
      SetDirty();
    }
    // Returns even when no field could be opened, so a press on the text does not fall through to
    // the drag below.
    return;
  }
  OnMouseDrag(x, y, 0, 0, mod);
}
