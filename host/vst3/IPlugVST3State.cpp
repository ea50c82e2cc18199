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
  return guarded([&] { return state ? ReadState(*state) : kInvalidArgument; });
}

// The stream is the host's: it may block, so the lock is held only while the record is made or applied.
tresult IPlugVST3::WriteState(IBStream& stream) {
  StateChunk chunk;
  {
    Lock lock(PluginLock());
    if (!SerializeParams(chunk)) return kResultFalse;
    chunk.AppendInt32(IsBypassed() ? 1 : 0);
  }
  tresult first = kResultOk;
  const int32_t written = Transfer(chunk.bytes.data(), chunk.Size(), first,
                                   [&](uint8_t* p, int32_t n, int32_t* got) { return stream.write(p, n, got); });
  return written == chunk.Size() ? kResultOk : kResultFalse;
}

tresult IPlugVST3::ReadState(IBStream& stream) {
  StateChunk chunk;
  chunk.bytes.resize(8 * static_cast<size_t>(NParams()));
  if (chunk.Size() <= 0) return kResultFalse;
  const auto read = [&](uint8_t* p, int32_t n, int32_t* got) { return stream.read(p, n, got); };
  tresult first = kResultOk;
  // Only whole values are applied; the values after them keep theirs (an older, shorter record). A stream that
  // ends inside a value is damaged: its bytes would splice into the current value.
  const int32_t got = Transfer(chunk.bytes.data(), chunk.Size(), first, read);
  chunk.bytes.resize(static_cast<size_t>(got - got % 8));

  bool bypassRead = false;
  int32_t bypass = 0;
  if (got % 8 == 0) {
    StateChunk word;
    word.AppendInt32(0);
    tresult answer = kResultFalse;
    const int32_t wordGot = Transfer(word.bytes.data(), word.Size(), answer, read);
    bypassRead = answer == kResultOk && (wordGot == 0 || wordGot == word.Size());
    word.ReadInt32(0, bypass);
  }

  Lock lock(PluginLock());
  UnserializeParams(chunk, 0);
  RedrawParamControls();
  if (!bypassRead) return kResultFalse;
  mBypass = bypass != 0;
  return kResultOk;
}
