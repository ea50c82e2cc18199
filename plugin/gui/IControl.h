#pragma once

#include <atomic>
#include <string>

class IPlugBase;

// Pixel rectangle; right and bottom exclusive.
struct IRECT {
  int L = 0, T = 0, R = 0, B = 0;
  int W() const { return R - L; }
  int H() const { return B - T; }
  bool Empty() const { return R <= L || B <= T; }
  bool Contains(int x, int y) const { return x >= L && x < R && y >= T && y < B; }
  bool operator==(const IRECT& o) const { return L == o.L && T == o.T && R == o.R && B == o.B; }
};

struct IColor {
  int A = 255, R = 0, G = 0, B = 0;
};

struct IText {
  enum EAlign { kAlignNear, kAlignCenter, kAlignFar };
  std::string font = "Arial";
  int size = 12;
  bool bold = false;
  bool italic = false;
  IColor color;
  EAlign align = kAlignCenter;
  int orientation = 0;
  IColor entryBackground{255, 255, 255, 255};
  IColor entryText{255, 0, 0, 0};
};

struct IChannelBlend {
  enum EBlendMethod { kBlendNone, kBlendAlpha };
  EBlendMethod method = kBlendNone;
  float weight = 1.0f;
};

// A filmstrip image: frames stacked vertically, each height / frames pixels tall.
struct IBitmap {
  int id = 0;
  int W = 0, H = 0;
  int N = 1;
  int FrameHeight() const { return N > 0 ? H / N : H; }
};

// A rectangle of the editor, optionally bound to a parameter. The value n is the parameter's
// normalised position, kept in [0, 1]. Value, grayed state and the redraw mark are atomic: the
// plug-in changes them under its lock from any thread while the drawing thread reads them
// without it. The blend weight is derived from the grayed flag, so a reader never sees one
// without the other.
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
  double GetDefault() const { return mDefaultValue; }  // negative until the plug-in set one
  void SetDefault(double n) { mDefaultValue = n; }

  // Grayed controls draw at kGrayedWeight and let the mouse pass.
  void GrayOut(bool gray);
  bool IsGrayed() const { return mGrayed.load(std::memory_order_acquire); }
  float BlendWeight() const { return IsGrayed() ? kGrayedWeight : mBlend.weight; }
  IChannelBlend::EBlendMethod BlendMethod() const { return mBlend.method; }

  void Hide(bool hide) { mHidden.store(hide, std::memory_order_release); SetDirty(); }
  bool IsHidden() const { return mHidden.load(std::memory_order_acquire); }

  void SetDirty() { mDirty.store(true, std::memory_order_release); }
  bool IsDirty() const { return mDirty.load(std::memory_order_acquire); }
  // Clears the redraw mark and answers whether it was set.
  bool TakeDirty() { return mDirty.exchange(false, std::memory_order_acq_rel); }

  const IText& GetText() const { return mText; }
  bool IsTextEntryAllowed() const { return mTextEntryAllowed; }

 protected:
  IPlugBase* mPlug;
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

// A single image at (x, y): rectangle of one frame.
class IBitmapControl : public IControl {
 public:
  IBitmapControl(IPlugBase* plug, int x, int y, int paramIdx, const IBitmap& bitmap,
                 IChannelBlend::EBlendMethod blend = IChannelBlend::kBlendNone);
  const IBitmap& GetBitmap() const { return mBitmap; }

 protected:
  IBitmap mBitmap;
};

// A multi-frame switch; each click advances one frame and wraps.
class ISwitchControl : public IBitmapControl {
 public:
  ISwitchControl(IPlugBase* plug, int x, int y, int paramIdx, const IBitmap& bitmap,
                 IChannelBlend::EBlendMethod blend = IChannelBlend::kBlendAlpha);
};

// A knob turned by dragging along its direction; gearing = rectangle lengths per full travel.
class IKnobControl : public IControl {
 public:
  enum EDirection { kVertical, kHorizontal };
  IKnobControl(IPlugBase* plug, IRECT rect, int paramIdx, EDirection direction = kVertical,
               double gearing = 4.0);
  EDirection Direction() const { return mDirection; }
  double Gearing() const { return mGearing; }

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

 protected:
  IBitmap mBitmap;
};
