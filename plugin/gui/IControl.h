#pragma once

#include <atomic>
#include <string>

class IGraphics;
class IPlugBase;

// Pixel rectangle; right and bottom exclusive.
struct IRECT {
  int L = 0, T = 0, R = 0, B = 0;
  constexpr int W() const { return R - L; }
  constexpr int H() const { return B - T; }
  bool Empty() const { return R <= L || B <= T; }
  bool Contains(int x, int y) const { return x >= L && x < R && y >= T && y < B; }
  bool Intersects(const IRECT& o) const { return L < o.R && o.L < R && T < o.B && o.T < B; }
  IRECT Intersect(const IRECT& o) const;
  bool operator==(const IRECT& o) const { return L == o.L && T == o.T && R == o.R && B == o.B; }
};

// A point in editor pixels; whole numbers name a pixel's centre.
struct IPoint {
  float x = 0, y = 0;
};

struct IColor {
  int A = 255, R = 0, G = 0, B = 0;
};

struct IText {
  enum EAlign { kAlignNear, kAlignCenter, kAlignFar };
  std::string font = "Arial";
  int size = 12;  // pixels
  bool bold = false;
  bool italic = false;
  IColor color;
  EAlign align = kAlignCenter;
  int orientation = 0;
  IColor entryBackground{255, 255, 255, 255};
  IColor entryText{255, 0, 0, 0};
};

struct IChannelBlend {
  enum EBlendMethod { kBlendNone, kBlendAlpha };  // none: copied opaquely
  EBlendMethod method = kBlendNone;
  float weight = 1.0f;
};

// A filmstrip image loaded by IGraphics::LoadIBitmap: N frames stacked vertically, each H / N
// pixels tall. Only a handle: the pixels stay with the IGraphics that loaded it.
struct IBitmap {
  int id = 0;
  int W = 0, H = 0;
  int N = 1;
  int FrameHeight() const { return N > 0 ? H / N : H; }
};

// Frame (counted from 1) that a multi-frame control shows at normalised value n.
int FrameForValue(double n, int frames);

struct IMouseMod;

// A rectangle of the editor, optionally bound to a parameter. The value n is the parameter's
// normalised position, kept in [0, 1]. Value, grayed state and the redraw mark are atomic: the
// plug-in changes them under its lock from any thread while the drawing thread reads them
// without it. The blend weight is derived from the grayed flag, so a reader never sees one
// without the other.
//
// Drawing and mouse handlers run on the editor's thread only, called by the IGraphics that owns
// the control; x and y are panel pixels. Lifetime: the owning IGraphics, that is the plug-in's.
class IControl {
 public:
  static constexpr float kGrayedWeight = 0.25f;

  IControl(IPlugBase* plug, IRECT rect, int paramIdx = -1, IChannelBlend blend = {});
  virtual ~IControl() = default;
  IControl(const IControl&) = delete;
  IControl& operator=(const IControl&) = delete;

  const IRECT& GetRECT() const { return mRECT; }
  int ParamIdx() const { return mParamIdx; }  // -1 when unbound

  double GetValue() const { return mValue.load(std::memory_order_relaxed); }
  // A value from the plug-in or host: stored and marked for redrawing, nothing sent back.
  void SetValueFromPlug(double n);
  // A value from the user: stored, marked, and sent to the plug-in through the editor path.
  void SetValueFromUserInput(double n);
  // A whole edit outside a press (wheel notch, typed entry): begin, the value as from the user, end.
  void SetValueAsEdit(double n);
  double GetDefault() const { return mDefaultValue; }  // negative until the plug-in set one
  void SetDefault(double n) { mDefaultValue = n; }

  // Grayed controls draw at kGrayedWeight and let the mouse pass.
  void GrayOut(bool gray);
  bool IsGrayed() const { return mGrayed.load(std::memory_order_acquire); }
  float BlendWeight() const { return IsGrayed() ? kGrayedWeight : mBlend.weight; }
  IChannelBlend::EBlendMethod BlendMethod() const { return mBlend.method; }
  IChannelBlend Blend() const { return {mBlend.method, BlendWeight()}; }

  void Hide(bool hide) { mHidden.store(hide, std::memory_order_release); SetDirty(); }
  bool IsHidden() const { return mHidden.load(std::memory_order_acquire); }

  void SetDirty() { mDirty.store(true, std::memory_order_release); }
  bool IsDirty() const { return mDirty.load(std::memory_order_acquire); }
  // Clears the redraw mark and answers whether it was set.
  bool TakeDirty() { return mDirty.exchange(false, std::memory_order_acq_rel); }

  const IText& GetText() const { return mText; }
  bool IsTextEntryAllowed() const { return mTextEntryAllowed; }

  // Set by IGraphics::AttachControl.
  void SetGraphics(IGraphics* graphics) { mGraphics = graphics; }

  // Draws into the graphics' surface; the caller has clipped to the region being redrawn.
  virtual void Draw(IGraphics& g) { (void)g; }
  // Before each drawing (once per redraw tick, and before a whole drawing): a control whose picture follows
  // something besides its value (a meter) looks at it here and marks itself when its picture changes.
  virtual void Animate() {}
  virtual void OnMouseDown(int x, int y, const IMouseMod& mod);
  virtual void OnMouseUp(int x, int y, const IMouseMod& mod);
  // Motion with a button held; dX, dY: pixels since the previous position.
  virtual void OnMouseDrag(int x, int y, int dX, int dY, const IMouseMod& mod);
  // Default: back to the default value, when there is one.
  virtual void OnMouseDblClick(int x, int y, const IMouseMod& mod);
  // steps: +1 per notch away from the user.
  virtual void OnMouseWheel(int x, int y, const IMouseMod& mod, float steps);
  // True when a double click is handled as one more press.
  virtual bool MouseDblAsSingleClick() const { return false; }

 protected:
  IPlugBase* mPlug;
  IGraphics* mGraphics = nullptr;
  IRECT mRECT;
  int mParamIdx;
  std::atomic<double> mValue{0.0};
  double mDefaultValue = -1.0;
  IText mText;
  IChannelBlend mBlend;
  std::atomic<bool> mHidden{false};
  std::atomic<bool> mGrayed{false};
  std::atomic<bool> mDirty{true};
  bool mTextEntryAllowed = false;
};

// A single image at (x, y): rectangle of one frame; shows the frame its value selects.
class IBitmapControl : public IControl {
 public:
  IBitmapControl(IPlugBase* plug, int x, int y, int paramIdx, const IBitmap& bitmap,
                 IChannelBlend::EBlendMethod blend = IChannelBlend::kBlendNone);
  const IBitmap& GetBitmap() const { return mBitmap; }
  void Draw(IGraphics& g) override;

 protected:
  IBitmap mBitmap;
};

// A multi-frame switch; each press, with either button, advances one frame and wraps to the
// first after the last. A double click counts as one more press.
class ISwitchControl : public IBitmapControl {
 public:
  ISwitchControl(IPlugBase* plug, int x, int y, int paramIdx, const IBitmap& bitmap,
                 IChannelBlend::EBlendMethod blend = IChannelBlend::kBlendAlpha);
  void OnMouseDown(int x, int y, const IMouseMod& mod) override;
  bool MouseDblAsSingleClick() const override { return true; }
};

// A knob turned by dragging along its direction: a full travel takes `gearing` rectangle
// lengths (ten times as many with shift or control). The wheel moves 0.01 per notch (0.001
// with shift or control); each notch is one edit.
class IKnobControl : public IControl {
 public:
  enum EDirection { kVertical, kHorizontal };
  IKnobControl(IPlugBase* plug, IRECT rect, int paramIdx, EDirection direction = kVertical,
               double gearing = 4.0);
  EDirection Direction() const { return mDirection; }
  double Gearing() const { return mGearing; }
  void OnMouseDrag(int x, int y, int dX, int dY, const IMouseMod& mod) override;
  void OnMouseWheel(int x, int y, const IMouseMod& mod, float steps) override;

 protected:
  EDirection mDirection;
  double mGearing;
};

// A filmstrip knob at (x, y): rectangle of one frame.
class IKnobMultiControl : public IKnobControl {
 public:
  IKnobMultiControl(IPlugBase* plug, int x, int y, int paramIdx, const IBitmap& bitmap,
                    EDirection direction = kVertical, double gearing = 4.0);
  const IBitmap& GetBitmap() const { return mBitmap; }
  void Draw(IGraphics& g) override;

 protected:
  IBitmap mBitmap;
};
