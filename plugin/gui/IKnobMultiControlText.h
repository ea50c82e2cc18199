#pragma once

#include <string>

#include "plugin/gui/IControl.h"

// A filmstrip knob with its parameter's value and a unit printed in its lowest 20 rows; the
// printed value accepts typed entry. The knob frame sits at the rectangle's top-left corner and
// fades when grayed; the value text never does.
class IKnobMultiControlText : public IKnobControl {
 public:
  static constexpr int kTextHeight = 20;

  IKnobMultiControlText(IPlugBase* plug, IRECT rect, int paramIdx, const IBitmap& bitmap, const IText& text,
                        const char* unit);

  const IRECT& TextRect() const { return mTextRECT; }
  const IRECT& ImageRect() const { return mImgRECT; }
  const IBitmap& GetBitmap() const { return mBitmap; }
  const std::string& Unit() const { return mUnit; }
  // The parameter's display text, then a space and the unit when there is one and the text is not the
  // parameter's end text; "" when unbound.
  std::string ValueText() const;

  void Draw(IGraphics& g) override;
  // On the value text: opens the entry field (when allowed). Elsewhere: a drag of no length, so
  // the unchanged value is sent as an edit.
  void OnMouseDown(int x, int y, const IMouseMod& mod) override;

 private:
  IRECT mTextRECT;
  IRECT mImgRECT;
  IBitmap mBitmap;
  std::string mUnit;
};
