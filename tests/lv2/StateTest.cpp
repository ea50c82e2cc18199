// The state extension: the record saved, restored, refused, and carried through a host's saved state.
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "Lv2Host.h"

namespace lv2test {
namespace {

// A control's port is kFirstControl plus its index in the record, so the offsets 7, 11 and 22 here
// are the indices that RecordValue and SetRecordValue take below.
constexpr uint32_t kThreshold1 = kFirstControl + 7, kQuality1 = kFirstControl + 11, kSideChain = kFirstControl + 22;

TEST(Lv2State, RecordHoldsThePlainValuesAndTheBypass) {
  Plug plug;
  ASSERT_TRUE(plug.ok());
  plug.Control(kThreshold1) = -12.5f;
  plug.Control(kSideChain) = 0.5f;  // not rounded: the preset table uses it so
  plug.Control(kFirstControl + 8) = 500.0f;  // "Ratio ch1" above its maximum of 100
  plug.Control(kEnablePort) = 0.0f;
  plug.Run(0);
  std::map<uint32_t, Plug::Stored> saved;
  ASSERT_EQ(plug.Save(saved), LV2_STATE_SUCCESS);
  ASSERT_EQ(saved.size(), 1u);
  const Plug::Stored& record = saved.begin()->second;
  EXPECT_STREQ(Urids().Unmap(saved.begin()->first), "urn:tamsor:expander#record");
  EXPECT_EQ(record.type, Urids().Map(LV2_ATOM__Chunk));
  EXPECT_EQ(record.flags & LV2_STATE_IS_PORTABLE, static_cast<uint32_t>(LV2_STATE_IS_PORTABLE));
  ASSERT_EQ(record.bytes.size(), kStateSize);
  EXPECT_EQ(RecordValue(record.bytes, 7), -12.5);
  EXPECT_EQ(RecordValue(record.bytes, 8), 100.0);
  EXPECT_EQ(RecordValue(record.bytes, 22), 0.5);
  EXPECT_EQ(RecordValue(record.bytes, 23), 0.0);  // "Dry/Wet" at its default, preset 0's
  const std::vector<uint8_t> bypassOn = {1, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(record.bytes.begin() + 192, record.bytes.begin() + 196), bypassOn);
}

// A restored record keeps values no float port can hold, as long as the host's ports show them.
TEST(Lv2State, RestoredRecordStaysExactUnderTheHostsPorts) {
  Plug source, target;
  ASSERT_TRUE(source.ok() && target.ok());
  source.Run(0);
  std::vector<uint8_t> record = source.Record();
  ASSERT_EQ(record.size(), kStateSize);
  SetRecordValue(record, 11, 0.123456789);
  SetRecordValue(record, 7, -50.0);  // below the minimum: clamped
  ASSERT_EQ(target.RestoreRecord(record), LV2_STATE_SUCCESS);
  target.Control(kQuality1) = static_cast<float>(0.123456789);
  target.Control(kThreshold1) = -40.0f;
  target.Run(0);
  std::vector<uint8_t> expected = record;
  SetRecordValue(expected, 7, -40.0);
  EXPECT_EQ(target.Record(), expected);

  // A real change of the port still acts.
  target.Control(kQuality1) = 0.15f;
  target.Run(0);
  EXPECT_EQ(RecordValue(target.Record(), 11), static_cast<double>(0.15f));
}

TEST(Lv2State, BadRecordsChangeNothing) {
  Plug plug;
  ASSERT_TRUE(plug.ok());
  plug.Control(kThreshold1) = -20.0f;
  plug.Run(0);
  const std::vector<uint8_t> before = plug.Record();
  std::vector<uint8_t> other = before;
  SetRecordValue(other, 7, -30.0);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t type;
    LV2_State_Status status;
  } cases[] = {
      {"short", std::vector<uint8_t>(other.begin(), other.begin() + 100), 0, LV2_STATE_ERR_UNKNOWN},
      {"mistyped", other, Urids().Map(LV2_ATOM__String), LV2_STATE_ERR_BAD_TYPE},
      {"cut tail", std::vector<uint8_t>(other.begin(), other.end() - 1), 0, LV2_STATE_ERR_UNKNOWN},
      {"damaged tail", [&] { auto d = other; d[kRecordSize + 20] ^= 0x10; return d; }(), 0, LV2_STATE_ERR_UNKNOWN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plug.RestoreRecord(c.bytes, c.type), c.status) << c.what;
    EXPECT_EQ(plug.Record(), before) << c.what;
  }
  EXPECT_EQ(plug.Restore({}), LV2_STATE_ERR_NO_PROPERTY);
  EXPECT_EQ(plug.Record(), before);

  Plug unmapped(512, 44100.0, false);
  ASSERT_TRUE(unmapped.ok());
  std::map<uint32_t, Plug::Stored> saved;
  EXPECT_EQ(unmapped.Save(saved), LV2_STATE_ERR_NO_FEATURE);
  EXPECT_TRUE(saved.empty());
}

// Sessions saved before the later parameters existed hold the 196 bytes only: those load at their defaults.
// Bytes after the record that are no tail are ignored.
TEST(Lv2State, RecordsWithoutATailLoadTheLaterValuesAtTheirDefaults) {
  Plug plug;
  ASSERT_TRUE(plug.ok());
  plug.Run(0);
  const std::vector<uint8_t> fresh = plug.Record();
  plug.Control(kFirstTailPort + 1) = 50.0f;  // "Hold ch1"
  plug.Control(kThreshold1) = -20.0f;
  plug.Run(0);
  std::vector<uint8_t> old = plug.Record();
  ASSERT_EQ(old.size(), kStateSize);
  old.resize(kRecordSize);
  for (const auto& extra : {std::vector<uint8_t>{}, std::vector<uint8_t>{'x', 'y', 'z', 'w', 1, 2}}) {
    std::vector<uint8_t> bytes = old;
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    ASSERT_EQ(plug.RestoreRecord(bytes), LV2_STATE_SUCCESS);
    std::vector<uint8_t> expected = fresh;
    SetRecordValue(expected, 7, -20.0);
    EXPECT_EQ(plug.Record(), expected) << extra.size();
  }
}

// Save may run beside Run: a host whose store waits for an audio block (one run on another thread) must see
// that block go through.
TEST(Lv2State, RunGoesOnWhileTheHostsStoreWaits) {
  Plug plug;
  ASSERT_TRUE(plug.ok());
  std::vector<float> in(64, 0.25f), out(64, 0.0f);
  for (uint32_t c = 0; c < 4; ++c) plug.Connect(c, in.data());
  plug.Connect(4, out.data());
  plug.Connect(5, out.data());
  plug.Control(kThreshold1) = -20.0f;
  plug.Run(64);
  struct Host {
    Plug* plug = nullptr;
    bool blockLate = false;
    std::vector<uint8_t> record;
    std::thread audio;  // joined after Save: a run held up by the lock can only end once Save returned
  } waiting;
  waiting.plug = &plug;
  const auto store = [](LV2_State_Handle h, uint32_t, const void* value, size_t size, uint32_t, uint32_t) {
    Host& host = *static_cast<Host*>(h);
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    host.audio = std::thread([&host, done] {
      host.plug->Run(64);
      done->set_value();
    });
    host.blockLate = finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
    const auto* bytes = static_cast<const uint8_t*>(value);
    host.record.assign(bytes, bytes + size);
    return LV2_STATE_SUCCESS;
  };
  ASSERT_EQ(plug.Save(store, &waiting), LV2_STATE_SUCCESS);
  waiting.audio.join();
  EXPECT_FALSE(waiting.blockLate);
  ASSERT_EQ(waiting.record.size(), kStateSize);
  EXPECT_EQ(RecordValue(waiting.record, 7), -20.0);
}

// Hands lilv the address of the control's own float, so the Plug passed as user must outlive the
// call.
const void* GetPortValue(const char* symbol, void* user, uint32_t* size, uint32_t* type) {
  *size = sizeof(float);
  *type = Urids().Map(LV2_ATOM__Float);
  return &static_cast<Plug*>(user)->Control(symbol);
}

// The counterpart for restoring: lilv passes each saved port value with its size and type, and
// PortValue turns it into the float stored in the control.
void SetPortValue(const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
  static_cast<Plug*>(user)->Control(symbol) = PortValue(value, size, type);
}

// The way a host saves a session and opens it again: lilv's state, written out as text and read back.
TEST(Lv2State, SessionRoundTripThroughLilvKeepsEveryValue) {
  Plug source, target;
  ASSERT_TRUE(source.ok() && target.ok());
  std::vector<uint8_t> record = source.Record();
  SetRecordValue(record, 11, 0.1);  // exact only in the record
  SetRecordValue(record, 22, 0.5);
  ASSERT_EQ(source.RestoreRecord(record), LV2_STATE_SUCCESS);
  // The ports must agree with the restored record before the run: 0.1f stands for the double 0.1
  // and leaves it exact, while the threshold set below is a real change.
  source.Control(kQuality1) = 0.1f;
  source.Control(kSideChain) = 0.5f;
  source.Control(kThreshold1) = -33.3f;
  source.Control(kFirstControl + 0) = 1.0f;
  source.Run(0);

  LilvState* state = lilv_state_new_from_instance(Plugin(), source.instance(), Urids().map(), nullptr, nullptr,
                                                  nullptr, nullptr, GetPortValue, &source, 0, nullptr);
  ASSERT_NE(state, nullptr);
  char* text = lilv_state_to_string(World(), Urids().map(), Urids().unmap(), state, "urn:test:session", nullptr);
  ASSERT_NE(text, nullptr);
  LilvState* reopened = lilv_state_new_from_string(World(), Urids().map(), text);
  ASSERT_NE(reopened, nullptr);
  // Restoring brings back both the record and the ports. The run after it then compares the two,
  // and the rounded 0.1f on the port must not replace the exact 0.1.
  lilv_state_restore(reopened, target.instance(), SetPortValue, &target, 0, nullptr);
  target.Run(0);
  EXPECT_EQ(target.Record(), source.Record());
  // The records matching does not prove that the ports were restored, so every port from the first
  // control on is compared too.
  for (uint32_t p = kFirstControl; p < kNumPorts; ++p) EXPECT_EQ(target.Control(p), source.Control(p)) << p;
  lilv_state_free(reopened);
  lilv_free(text);
  lilv_state_free(state);
}

}  // namespace
}  // namespace lv2test
