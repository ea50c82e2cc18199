// The 196-byte state record through the controller's state calls.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "TestHost.h"

namespace vst3test {
namespace {

// Preset 0, which initialize applies.
const double kPreset0[kNumParams] = {0, 0, 1, 1, 10, 10, 10, 0, 2, -2, 0, 0.1, 0, 10, 10, 10, 0, 2, -2, 0, 0.1, 0, 0, 0};

std::vector<uint8_t> Record(const double (&values)[kNumParams], int32_t bypass) {
  std::vector<uint8_t> r(kStateSize);
  for (int i = 0; i < kNumParams; ++i) WriteDouble(r, 8 * static_cast<size_t>(i), values[i]);
  for (int i = 0; i < 4; ++i) r[192 + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(bypass) >> (8 * i));
  return r;
}

class StateTest : public HostTest {
 protected:
  tresult SetState(vst3host::MemoryStream& s) { return ctl()->setControllerState(&s); }
  tresult SetState(std::vector<uint8_t> bytes) {
    vst3host::MemoryStream s(std::move(bytes));
    return SetState(s);
  }
  void Bypass(double v) { Flush({{kBypass, v}}); }
};

TEST_F(StateTest, RecordIsTheParameterValuesAndTheBypassWord) {
  EXPECT_EQ(GetState(), Record(kPreset0, 0));

  ASSERT_EQ(ctl()->setParamNormalized(kMiddleSide, 1.0), kResultOk);
  Bypass(1.0);
  const auto state = GetState();
  ASSERT_EQ(state.size(), 196u);
  const std::vector<uint8_t> one = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F};
  EXPECT_EQ(std::vector<uint8_t>(state.begin(), state.begin() + 8), one);
  EXPECT_EQ(std::vector<uint8_t>(state.begin() + 192, state.end()), (std::vector<uint8_t>{1, 0, 0, 0}));
}

TEST_F(StateTest, SaveAndRestoreReproduceEveryValueAndTheBypass) {
  double values[kNumParams];
  std::copy(std::begin(kPreset0), std::end(kPreset0), values);
  values[kMiddleSide] = 1;
  values[kRms1] = 0;  // its minimum, where the other RMS has 1
  values[kThreshold1] = -12.3456789;
  values[kSidechain] = 0.5;  // no host parameter, stored all the same
  values[kDryWet] = 0.123456789;
  ASSERT_EQ(SetState(Record(values, 1)), kResultOk);
  EXPECT_EQ(GetState(), Record(values, 1));
  EXPECT_EQ(ctl()->getParamNormalized(kBypass), 1.0);

  // Into a fresh instance.
  const auto saved = GetState();
  plug = vst3host::Instance::create(*module, kTamsorCid, &host, error);
  ASSERT_TRUE(plug) << error;
  ASSERT_EQ(SetState(saved), kResultOk);
  EXPECT_EQ(GetState(), saved);

  // A set-up afterwards keeps the restored bypass.
  plug->activateDefaultBuses();
  ASSERT_EQ(plug->start({kRealtime, kSample64, 256, 44100.0}), kResultOk);
  EXPECT_EQ(ctl()->getParamNormalized(kBypass), 1.0);
}

TEST_F(StateTest, ValuesOutsideTheRangesAreClamped) {
  double values[kNumParams];
  std::copy(std::begin(kPreset0), std::end(kPreset0), values);
  values[kThreshold1] = -50;
  values[kRatio1] = 1000;
  values[kMiddleSide] = 3;
  ASSERT_EQ(SetState(Record(values, 0)), kResultOk);
  const auto state = GetState();
  EXPECT_EQ(ReadDouble(state, 8 * kThreshold1), -40.0);
  EXPECT_EQ(ReadDouble(state, 8 * kRatio1), 100.0);
  EXPECT_EQ(ReadDouble(state, 8 * kMiddleSide), 1.0);
  EXPECT_EQ(ctl()->getParamNormalized(kThreshold1), 0.0);
}

TEST_F(StateTest, ShortStreamsKeepTheMissingValues) {
  double values[kNumParams];
  for (int i = 0; i < kNumParams; ++i) values[i] = kPreset0[i];
  values[kMiddleSide] = 1;
  values[kLink] = 1;
  values[kEnable1] = 0;
  values[kRms1] = 33.3;
  const auto full = Record(values, 0);
  ASSERT_EQ(ctl()->setParamNormalized(kDryWet, 0.25), kResultOk);  // a current value the stream never reaches
  Bypass(1.0);
  const auto current = GetState();

  // 32 bytes, a shorter record: parameters 0 to 3 from the stream, the others keep their values. No bypass word
  // left, and the stream answers the read of it with kResultOk and nothing: the bypass goes off.
  ASSERT_EQ(SetState(std::vector<uint8_t>(full.begin(), full.begin() + 32)), kResultOk);
  auto expected = current;
  std::copy(full.begin(), full.begin() + 32, expected.begin());
  expected[192] = 0;
  EXPECT_EQ(GetState(), expected);
  EXPECT_EQ(ctl()->getParamNormalized(kBypass), 0.0);

  // The parameter bytes only, from a stream that refuses reading past its end: values applied, the bypass
  // kept, the answer kResultFalse.
  Bypass(1.0);
  vst3host::MemoryStream params(std::vector<uint8_t>(full.begin(), full.begin() + 192));
  params.setEndOfStreamResult(kResultFalse);
  EXPECT_EQ(SetState(params), kResultFalse);
  auto afterRefusal = full;
  afterRefusal[192] = 1;
  EXPECT_EQ(GetState(), afterRefusal);

  // An empty stream changes nothing.
  const auto before = GetState();
  EXPECT_EQ(SetState(std::vector<uint8_t>{}), kResultOk);
  auto expectEmpty = before;
  expectEmpty[192] = 0;
  EXPECT_EQ(GetState(), expectEmpty);
}

// A stream that ends inside a value, the bypass word included, is answered kResultFalse: the whole values before
// the cut are applied, the cut one and those after it keep theirs, and so does the bypass.
TEST_F(StateTest, AStreamEndingInsideAValueAppliesOnlyTheWholeValues) {
  double values[kNumParams];
  std::copy(std::begin(kPreset0), std::end(kPreset0), values);
  values[kMiddleSide] = 1;
  values[kRms1] = 33.3;
  values[kRatio1] = 0.3;
  values[kDryWet] = 0.5;
  const auto full = Record(values, 0);
  for (size_t length : {1, 36, 71, 191, 193, 195}) {
    SCOPED_TRACE(length);
    ASSERT_EQ(SetState(Record(kPreset0, 1)), kResultOk);
    auto expected = GetState();
    EXPECT_EQ(SetState(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length))),
              kResultFalse);
    const size_t whole = std::min<size_t>(length, 192) / 8 * 8;
    std::copy(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(whole), expected.begin());
    EXPECT_EQ(GetState(), expected);
  }
  EXPECT_EQ(ctl()->getParamNormalized(kBypass), 1.0);
}

TEST_F(StateTest, StreamsThatMoveFewBytesPerCallCarryTheWholeRecord) {
  double values[kNumParams];
  for (int i = 0; i < kNumParams; ++i) values[i] = kPreset0[i];
  values[kThreshold1] = -7.5;
  values[kSidechain] = 1;
  const auto record = Record(values, 1);
  for (int32_t chunk : {1, 3, 7}) {
    vst3host::MemoryStream in(record);
    in.setMaxChunk(chunk);
    ASSERT_EQ(SetState(in), kResultOk) << chunk;
    vst3host::MemoryStream out;
    out.setMaxChunk(chunk);
    ASSERT_EQ(ctl()->getControllerState(&out), kResultOk) << chunk;
    EXPECT_EQ(out.bytes(), record) << chunk;
  }
  // Longer streams: the excess stays unread.
  auto longer = record;
  longer.resize(300, 0xAB);
  vst3host::MemoryStream s(longer);
  ASSERT_EQ(SetState(s), kResultOk);
  EXPECT_EQ(s.position(), 196);
}

TEST_F(StateTest, AStreamThatRefusesWritesIsReported) {
  vst3host::MemoryStream s;
  s.setWriteLimit(100);
  EXPECT_EQ(ctl()->getControllerState(&s), kResultFalse);
  EXPECT_EQ(ctl()->getControllerState(nullptr), kInvalidArgument);
  EXPECT_EQ(ctl()->setControllerState(nullptr), kInvalidArgument);
  EXPECT_TRUE(handler.events().empty());  // restores are not echoed to the host
}

// A host stream that, before moving any byte, runs an audio block on another thread and waits for it (a host
// saving to disk while playing). The block must not wait for the stream.
class WaitingStream final : public vst3host::HostObject<IBStream> {
 public:
  WaitingStream(std::vector<uint8_t> bytes, std::function<void()> block) : inner_(std::move(bytes)), block_(block) {}
  tresult read(void* buffer, int32_t n, int32_t* got) override {
    Wait();
    return inner_.read(buffer, n, got);
  }
  tresult write(void* buffer, int32_t n, int32_t* got) override {
    Wait();
    return inner_.write(buffer, n, got);
  }
  tresult seek(int64_t pos, int32_t mode, int64_t* result) override { return inner_.seek(pos, mode, result); }
  tresult tell(int64_t* pos) override { return inner_.tell(pos); }
  const std::vector<uint8_t>& bytes() const { return inner_.bytes(); }
  // Called by the test after the state call: a block held up by the lock can only end once that call returned.
  void JoinBlocks() {
    for (std::thread& t : audio_) t.join();
    audio_.clear();
  }
  int blocksLate = 0;

 private:
  void Wait() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    audio_.emplace_back([this, done] {
      block_();
      done->set_value();
    });
    blocksLate += finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
  }
  std::vector<std::thread> audio_;
  vst3host::MemoryStream inner_;
  std::function<void()> block_;
};

TEST_F(StateTest, AudioBlocksRunWhileTheHostsStreamWaits) {
  Start(kSample64);
  AudioBuses<double> in({4}, 64), out({2}, 64);
  int blocks = 0;
  const auto block = [&] { blocks += Process(&in, &out, 64) == kResultOk; };

  double values[kNumParams];
  std::copy(std::begin(kPreset0), std::end(kPreset0), values);
  values[kThreshold1] = -21.5;
  WaitingStream load(Record(values, 1), block);
  EXPECT_EQ(ctl()->setControllerState(&load), kResultOk);
  load.JoinBlocks();
  EXPECT_EQ(load.blocksLate, 0);
  EXPECT_EQ(GetState(), Record(values, 1));

  WaitingStream save({}, block);
  EXPECT_EQ(ctl()->getControllerState(&save), kResultOk);
  save.JoinBlocks();
  EXPECT_EQ(save.blocksLate, 0);
  EXPECT_EQ(save.bytes(), Record(values, 1));
  EXPECT_GE(blocks, 2);
}

}  // namespace
}  // namespace vst3test
