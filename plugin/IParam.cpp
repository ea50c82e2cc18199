#include "plugin/IParam.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// (int)v without the undefined behaviour of out-of-range or NaN values.
int TruncToInt(double v) {
  // The negated test also catches NaN, which then yields 0. The bound is min - 1 because values
  // just above it still truncate to min.
  if (!(v > std::numeric_limits<int>::min() - 1.0)) return v != v ? 0 : std::numeric_limits<int>::min();
  if (!(v < std::numeric_limits<int>::max() + 1.0)) return std::numeric_limits<int>::max();
  return static_cast<int>(v);
}

}  // namespace

void IParam::InitBool(const char* name, bool defaultVal) {
  mType = kTypeBool;
  mMin = 0.0;
  mMax = 1.0;
  mStep = 1.0;
  mShape = 1.0;
  mDefault = defaultVal ? 1.0 : 0.0;
  Set(mDefault);
  mDisplayPrecision = 0;
  mName = name;
  mLabel.clear();
  mDisplayTexts = {"off", "on"};
}

void IParam::InitDouble(const char* name, double defaultVal, double min, double max, double step,
                        const char* label) {
  mType = kTypeDouble;
  mMin = min;
  // For a positive step this keeps the range from being empty, which GetNormalized() needs as it
  // divides by max - min.
  mMax = std::max(max, min + step);
  mStep = step;
  // Resets the shape, so SetShape() has to come after this call.
  mShape = 1.0;
  mDefault = defaultVal;
  Set(defaultVal);
  mName = name;
  mLabel = label;
  mDisplayTexts.clear();
  mDisplayPrecision = 0;
  // Counts how often the step must be multiplied by 10 to become whole: 0.25, 2.5, 25 gives 2
  // decimals. The cap of 6 ends the loop for steps such as 1/3.
  for (double s = step; mDisplayPrecision < 6 && s != std::floor(s); s *= 10.0) ++mDisplayPrecision;
}

void IParam::SetShape(double shape) { mShape = shape; }

void IParam::SetEndText(double value, const char* text) {
  mEndValue = value;
  mEndText = text;
}

// The pointer belongs to mDisplayTexts and holds until the next Init call.
const char* IParam::GetDisplayText(int value) const {
  return value >= 0 && value < NDisplayTexts() ? mDisplayTexts[value].c_str() : "";
}

double IParam::Clamp(double v) const { return v < mMin ? mMin : v > mMax ? mMax : v; }

// Automation converts a value with every block, so the two shapes in use go without a power function: a
// square and a square root, rounded correctly, where the power function only nearly is.
double IParam::GetNormalized(double v) const {
  const double x = (Clamp(v) - mMin) / (mMax - mMin);
  return mShape == 1.0 ? x : mShape == 2.0 ? std::sqrt(x) : std::pow(x, 1.0 / mShape);
}

double IParam::GetNonNormalized(double n) const {
  n = n > 0.0 ? std::min(n, 1.0) : 0.0;
  const double shaped = mShape == 1.0 ? n : mShape == 2.0 ? n * n : std::pow(n, mShape);
  double v = mMin + (mMax - mMin) * shaped;
  if (mType != kTypeDouble) v = std::floor(v / mStep + 0.5) * mStep;
  return std::min(v, mMax);
}

void IParam::GetDisplayForHost(double v, char* out, bool withDisplayTexts) const {
  const char* text = !withDisplayTexts                                    ? ""
                     : !mEndText.empty() && TruncToInt(v) == TruncToInt(mEndValue) ? mEndText.c_str()
                                                                             : GetDisplayText(TruncToInt(v));
  if (*text) {
    std::snprintf(out, kDisplayLength, "%s", text);
    return;
  }
  // to_chars writes the decimal point whatever the process locale; fixed notation of any double
  // with up to 6 decimals fits in `number`, and `out` keeps its first kDisplayLength - 1 chars.
  char number[400];
  const std::to_chars_result r =
      mDisplayPrecision > 0
          ? std::to_chars(number, number + sizeof number - 1, v, std::chars_format::fixed, mDisplayPrecision)
          : std::to_chars(number, number + sizeof number - 1, TruncToInt(v));
  *(r.ec == std::errc{} ? r.ptr : number) = '\0';
  std::snprintf(out, kDisplayLength, "%s", number);
}
