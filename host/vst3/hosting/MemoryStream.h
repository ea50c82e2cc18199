// An IBStream over a byte vector, with knobs to imitate awkward host streams in tests.
#pragma once

#include <cstdint>
#include <vector>

#include "host/vst3/abi/bstream.h"
#include "host/vst3/hosting/HostObject.h"

namespace vst3host {

class MemoryStream final : public HostObject<vst3::IBStream> {
 public:
  MemoryStream() = default;
  // Starts at position 0 over `bytes` (for reading them back).
  explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  // At most `n` bytes per read or write call (0: unlimited). The stream still answers kResultOk.
  void setMaxChunk(int32_t n) { maxChunk_ = n; }
  // The answer of a read that finds no byte left (kResultOk by default, with 0 bytes read).
  void setEndOfStreamResult(vst3::tresult r) { endResult_ = r; }
  // The stream never grows past `n` bytes: writes stop there, and one finding no room answers kResultFalse.
  void setWriteLimit(int64_t n) { writeLimit_ = n; }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  int64_t position() const { return pos_; }
  void rewind() { pos_ = 0; }

  // Reads: up to numBytes from the position (fewer at the end or with a chunk limit); negative numBytes or a
  // null buffer answer kInvalidArgument. Writes overwrite or extend at the position.
  vst3::tresult read(void* buffer, int32_t numBytes, int32_t* numBytesRead) override;
  vst3::tresult write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) override;
  // A position before 0 answers kInvalidArgument; one past the end is allowed (a write then zero-fills).
  vst3::tresult seek(int64_t pos, int32_t mode, int64_t* result) override;
  vst3::tresult tell(int64_t* pos) override;

 private:
  std::vector<uint8_t> bytes_;
  int64_t pos_ = 0;
  int32_t maxChunk_ = 0;
  vst3::tresult endResult_ = vst3::kResultOk;
  int64_t writeLimit_ = INT64_MAX;
};

}  // namespace vst3host
