#include <algorithm>

#include "host/vst3/Guard.h"
#include "host/vst3/IPlugVST3.h"
#include "host/vst3/abi/bstream.h"

using namespace vst3;

namespace {

using Lock = std::lock_guard<IPluginLock>;

// Streams may move fewer bytes per call than asked: keep going until done or the stream stops.
// Answers the bytes moved; `first` gets the answer of the first call.
template <class Call>
int32_t Transfer(uint8_t* bytes, int32_t size, tresult& first, Call call) {
  int32_t done = 0;
  for (bool isFirst = true; done < size; isFirst = false) {
    int32_t n = 0;
    const tresult r = call(bytes + done, size - done, &n);
    if (isFirst) first = r;
    if (r != kResultOk || n <= 0) break;
    done += std::min(n, size - done);
  }
  return done;
}

}  // namespace

tresult IPlugVST3::getControllerState(IBStream* state) {
  return guarded([&] { return state ? WriteState(*state) : kInvalidArgument; });
}

tresult IPlugVST3::setControllerState(IBStream* state) {
  return guarded([&] {
    if (!state) return kInvalidArgument;
    const tresult r = ReadState(*state);
    NotifyLatency();
    return r;
  });
}

// The stream is the host's: it may block, so the lock is held only while the record is made or applied.
tresult IPlugVST3::WriteState(IBStream& stream) {
  StateChunk chunk;
  SerializeState(chunk, IsBypassed());  // takes the lock itself, and not across the stream's calls
  tresult first = kResultOk;
  const int32_t written = Transfer(chunk.bytes.data(), chunk.Size(), first,
                                   [&](uint8_t* p, int32_t n, int32_t* got) { return stream.write(p, n, got); });
  return written == chunk.Size() ? kResultOk : kResultFalse;
}

// Reads what a state holds into `tail`: after a whole record, a tagged tail, or nothing (other bytes are put
// back). False for a tail that is cut or damaged.
bool IPlugVST3::ReadStateTail(IBStream& stream, std::vector<double>& tail) {
  const auto read = [&](uint8_t* p, int32_t n, int32_t* got) { return stream.read(p, n, got); };
  std::vector<uint8_t> bytes(kTailHeaderSize);
  tresult ignored = kResultOk;
  const int32_t tagGot = Transfer(bytes.data(), sizeof kTailTag, ignored, read);
  if (tagGot <= 0) return true;
  if (!std::equal(bytes.begin(), bytes.begin() + tagGot, kTailTag)) {
    stream.seek(-tagGot, kSeekCur, nullptr);
    return true;
  }
  if (tagGot < static_cast<int32_t>(sizeof kTailTag)) return false;  // the stream ends inside the tag
  const int32_t headerGot = Transfer(bytes.data() + 4, kTailHeaderSize - 4, ignored, read);
  const size_t total = headerGot == static_cast<int32_t>(kTailHeaderSize - 4) ? StateTailSize(bytes.data()) : 0;
  if (total == 0) return false;
  bytes.resize(total);
  const auto rest = static_cast<int32_t>(total - kTailHeaderSize);
  if (Transfer(bytes.data() + kTailHeaderSize, rest, ignored, read) != rest) return false;
  size_t used = 0;
  return ParseStateTail(bytes.data(), bytes.size(), tail, used) == TailStatus::kRead;
}

tresult IPlugVST3::ReadState(IBStream& stream) {
  const int32_t recordSize = 8 * std::min(NRecordParams(), NParams());
  if (recordSize <= 0) return kResultFalse;
  StateChunk chunk;
  chunk.bytes.resize(static_cast<size_t>(recordSize));
  const auto read = [&](uint8_t* p, int32_t n, int32_t* got) { return stream.read(p, n, got); };
  tresult first = kResultOk;
  // Only whole values are applied; the values after them keep theirs (an older, shorter record). A stream that
  // ends inside a value is damaged: its bytes would splice into the current value.
  const int32_t got = Transfer(chunk.bytes.data(), recordSize, first, read);
  chunk.bytes.resize(static_cast<size_t>(got - got % 8));

  bool bypassRead = false;
  int32_t bypass = 0;
  std::vector<double> tail;
  if (got % 8 == 0) {
    StateChunk word;
    word.AppendInt32(0);
    tresult answer = kResultFalse;
    const int32_t wordGot = Transfer(word.bytes.data(), word.Size(), answer, read);
    bypassRead = answer == kResultOk && (wordGot == 0 || wordGot == word.Size());
    word.ReadInt32(0, bypass);
    // A tail follows only a whole record and bypass word; one that is cut or damaged changes nothing.
    if (bypassRead && got == recordSize && wordGot == word.Size() && NParams() > NRecordParams() &&
        !ReadStateTail(stream, tail))
      return kResultFalse;
  }

  Lock lock(PluginLock());
  UnserializeState(chunk, tail);
  RedrawParamControls();
  if (!bypassRead) return kResultFalse;
  mBypass = bypass != 0;
  return kResultOk;
}
