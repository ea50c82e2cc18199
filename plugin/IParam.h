#pragma once

#include <atomic>
#include <string>
#include <vector>

// One entry of the plug-in's parameter table. Values are plain (the parameter's own units);
// the normalised position n in [0, 1] maps to them through the shape: v = min + (max - min) * n^shape.
// Configuration (Init*, SetShape) happens in the plug-in's constructor only. The value itself is
// atomic because host queries read and write it without the plug-in lock.
class IParam {
 public:
  enum EParamType { kTypeNone, kTypeBool, kTypeDouble };

  // Switch: values 0 and 1, shown as "off" and "on"; the value starts at the default.
  void InitBool(const char* name, bool defaultVal);
  // Continuous: max becomes at least min + step; the step only sets the display decimals.
  void InitDouble(const char* name, double defaultVal, double min, double max, double step,
                  const char* label = "");
  void SetShape(double shape);
  // Continuous: a text shown instead of the number for the values whose whole part is that of `value`,
  // meant for an end of the range whose position switches a step off ("off", "no limit").
  void SetEndText(double value, const char* text);
  const char* GetEndText() const { return mEndText.c_str(); }
  double GetEndValue() const { return mEndValue; }

  EParamType Type() const { return mType; }
  double Value() const { return mValue.load(std::memory_order_relaxed); }
  bool Bool() const { return Value() >= 0.5; }  // NaN counts as off
  void Set(double v) { mValue.store(v, std::memory_order_relaxed); }  // stored as given; callers clamp

  double Min() const { return mMin; }
  double Max() const { return mMax; }
  double Step() const { return mStep; }
  double Shape() const { return mShape; }
  double Default() const { return mDefault; }
  int DisplayPrecision() const { return mDisplayPrecision; }
  const char* GetNameForHost() const { return mName.c_str(); }
  const char* GetLabelForHost() const { return mLabel.c_str(); }

  int NDisplayTexts() const { return static_cast<int>(mDisplayTexts.size()); }
  // Text for the whole value `value`; "" when there is none.
  const char* GetDisplayText(int value) const;

  double Clamp(double v) const;               // to [min, max]; NaN is passed through
  double GetNormalized() const { return GetNormalized(Value()); }
  double GetNormalized(double v) const;       // clamps v first
  // n outside [0, 1] (or NaN) is taken as the nearer end, so no host value can leave the range.
  // Every kind but continuous is rounded to its step; the result is at most max.
  double GetNonNormalized(double n) const;
  void SetNormalized(double n) { Set(GetNonNormalized(n)); }

  static constexpr int kDisplayLength = 32;
  // Display text of plain value v into out (kDisplayLength chars): a display text when the
  // parameter has one for (int)v (and withDisplayTexts), else v with the display decimals, or its
  // integer part without. The decimal point is always '.', whatever the process locale.
  void GetDisplayForHost(double v, char* out, bool withDisplayTexts = true) const;
  void GetDisplayForHost(char* out) const { GetDisplayForHost(Value(), out); }

 private:
  EParamType mType = kTypeNone;
  std::atomic<double> mValue{0.0};
  double mMin = 0.0;
  double mMax = 1.0;
  double mStep = 1.0;
  double mShape = 1.0;
  double mDefault = 0.0;
  int mDisplayPrecision = 0;
  std::string mName;
  std::string mLabel;
  std::vector<std::string> mDisplayTexts;  // index = value
  std::string mEndText;
  double mEndValue = 0.0;
};
