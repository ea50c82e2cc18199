/*
 * Backs a byte stream with a vector and one position shared by reading, writing and seeking. Each
 * transfer is cut to what the limits and the remaining bytes allow, then moves the position by
 * what was really copied, so callers must look at the returned count and not only at the result.
 */
#include "host/vst3/hosting/MemoryStream.h"

#include <algorithm>
#include <cstring>

namespace vst3host {

vst3::tresult MemoryStream::read(void* buffer, int32_t numBytes, int32_t* numBytesRead) {
  if (numBytesRead) *numBytesRead = 0;
  if (!buffer || numBytes < 0) return vst3::kInvalidArgument;
  // The position may lie past the end after a seek; clamping to 0 then makes this an ordinary
  // end-of-stream read.
  const int64_t left = std::max<int64_t>(0, static_cast<int64_t>(bytes_.size()) - pos_);
  int64_t n = std::min<int64_t>(numBytes, left);
  if (maxChunk_ > 0) n = std::min<int64_t>(n, maxChunk_);
  if (n == 0 && numBytes > 0) return endResult_;
  std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  if (numBytesRead) *numBytesRead = static_cast<int32_t>(n);
  return vst3::kResultOk;
}

vst3::tresult MemoryStream::write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) {
  if (numBytesWritten) *numBytesWritten = 0;
  if (!buffer || numBytes < 0) return vst3::kInvalidArgument;
  int64_t n = maxChunk_ > 0 ? std::min(numBytes, maxChunk_) : numBytes;
  // Both limits apply: with a write limit of 10, position 8 and 5 bytes asked, 2 are written and
  // the call still succeeds.
  n = std::min(n, std::max<int64_t>(0, writeLimit_ - pos_));
  if (n == 0 && numBytes > 0) return vst3::kResultFalse;
  const auto end = static_cast<size_t>(pos_ + n);
  if (end > bytes_.size()) bytes_.resize(end);
  std::memcpy(bytes_.data() + pos_, buffer, static_cast<size_t>(n));
  pos_ += n;
  if (numBytesWritten) *numBytesWritten = static_cast<int32_t>(n);
  return vst3::kResultOk;
}

vst3::tresult MemoryStream::seek(int64_t pos, int32_t mode, int64_t* result) {
  int64_t base = 0;
  if (mode == vst3::kSeekCur)
    base = pos_;
  else if (mode == vst3::kSeekEnd)
    base = static_cast<int64_t>(bytes_.size());
  else if (mode != vst3::kSeekSet)
    return vst3::kInvalidArgument;
  // Checked before pos_ changes, so a refused seek leaves the position where it was.
  if (base + pos < 0) return vst3::kInvalidArgument;
  pos_ = base + pos;
  if (result) *result = pos_;
  return vst3::kResultOk;
}

vst3::tresult MemoryStream::tell(int64_t* pos) {
  if (!pos) return vst3::kInvalidArgument;
  *pos = pos_;
  return vst3::kResultOk;
}

}  // namespace vst3host
