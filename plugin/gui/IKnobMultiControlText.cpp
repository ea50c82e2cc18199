#include "plugin/gui/IKnobMultiControlText.h"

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
