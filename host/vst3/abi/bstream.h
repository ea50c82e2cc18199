// IBStream: the byte stream the host passes for state save and restore.
#pragma once

#include "host/vst3/abi/base.h"

namespace vst3 {

constexpr int32_t kSeekSet = 0;
constexpr int32_t kSeekCur = 1;
constexpr int32_t kSeekEnd = 2;

// A stream may deliver fewer bytes than asked without failing; readers loop until it stops giving bytes.
class IBStream : public FUnknown {
 public:
  static constexpr Uid iid = makeUid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);

  // [caller's thread] numBytesRead / numBytesWritten may be null.
  virtual tresult read(void* buffer, int32_t numBytes, int32_t* numBytesRead) = 0;
  virtual tresult write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) = 0;
  // [caller's thread] mode is kSeekSet, kSeekCur or kSeekEnd; result may be null.
  virtual tresult seek(int64_t pos, int32_t mode, int64_t* result) = 0;
  virtual tresult tell(int64_t* pos) = 0;

 protected:
  ~IBStream() = default;
};

}  // namespace vst3
