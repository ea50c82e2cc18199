// Buses and their negotiation, units and program lists, the editor view.
#include "TestHost.h"

namespace vst3test {
namespace {

// One bus as the host sees it, gathered from two interfaces: name and channel count come from the
// component's BusInfo, the arrangement from the processor. Comparing all three shows whether the
// two sides still agree after a negotiation.
struct BusView {
  std::string name;
  int32_t channels;
  SpeakerArrangement arrangement;
};

// Every test works on the plug-in of the HostTest fixture. Negotiated buses stay in that plug-in,
// so within one test each request starts from what the previous one left.
class BusesTest : public HostTest {
 protected:
  // Reads audio bus 0 only. The checks are EXPECT because ASSERT cannot be used in a function that
  // returns a value; a failed call is reported and the reading goes on.
  BusView Bus(BusDirection dir) {
    BusInfo info{};
    EXPECT_EQ(comp()->getBusInfo(kAudio, dir, 0, info), kResultOk);
    SpeakerArrangement arr = 0;
    EXPECT_EQ(proc()->getBusArrangement(dir, 0, arr), kResultOk);
    return {toUtf8(info.name), info.channelCount, arr};
  }
  // The parameters are by-value copies, so their addresses can serve as the one-element arrays
  // that setBusArrangements takes.
  tresult Ask(SpeakerArrangement in, SpeakerArrangement out) { return proc()->setBusArrangements(&in, 1, &out, 1); }
};

TEST_F(BusesTest, StartsWithFourChannelMainInputAndStereoOutput) {
  EXPECT_EQ(comp()->getBusCount(kAudio, kInput), 1);
  EXPECT_EQ(comp()->getBusCount(kAudio, kOutput), 1);
  EXPECT_EQ(comp()->getBusCount(kEvent, kInput), 0);
  EXPECT_EQ(comp()->getBusCount(kEvent, kOutput), 0);

  BusInfo info{};
  ASSERT_EQ(comp()->getBusInfo(kAudio, kInput, 0, info), kResultOk);
  EXPECT_EQ(info.mediaType, kAudio);
  EXPECT_EQ(info.direction, kInput);
  EXPECT_EQ(info.channelCount, 4);
  EXPECT_EQ(toUtf8(info.name), "Main Input");
  EXPECT_EQ(info.busType, kMain);
  EXPECT_EQ(info.flags, kBusDefaultActive);
  ASSERT_EQ(comp()->getBusInfo(kAudio, kOutput, 0, info), kResultOk);
  EXPECT_EQ(info.direction, kOutput);
  EXPECT_EQ(info.channelCount, 2);
  EXPECT_EQ(toUtf8(info.name), "Output");
  EXPECT_EQ(info.flags, kBusDefaultActive);

  // An index past the only bus fails on each interface, but with different codes:
  // getBusArrangement answers kResultFalse and activateBus kInvalidArgument.
  EXPECT_NE(comp()->getBusInfo(kAudio, kInput, 1, info), kResultOk);
  EXPECT_NE(comp()->getBusInfo(kEvent, kInput, 0, info), kResultOk);
  SpeakerArrangement arr = 0;
  EXPECT_EQ(proc()->getBusArrangement(kInput, 0, arr), kResultOk);
  // The value has one bit per channel: 0x00F00000 sets bits 20 to 23 for the four inputs, 0x3 sets
  // bits 0 and 1 for stereo.
  EXPECT_EQ(arr, 0x00F00000u);
  EXPECT_EQ(proc()->getBusArrangement(kOutput, 0, arr), kResultOk);
  EXPECT_EQ(arr, 0x3u);
  EXPECT_EQ(proc()->getBusArrangement(kOutput, 1, arr), kResultFalse);
  EXPECT_EQ(comp()->activateBus(kAudio, kOutput, 1, 1), kInvalidArgument);
}

// The order of the steps matters. The first replaces the four-channel input by a stereo one named
// "Input", the three refused requests must leave it so, and the fifth brings back four channels
// but not the name "Main Input".
TEST_F(BusesTest, NegotiatesTheLegalChannelPairsOnly) {
  // These speakers give 0x33. The request is accepted for its four channels, yet the bus then
  // reports kArrAmbi1stOrder, not the layout asked for.
  const SpeakerArrangement quad = kSpeakerL | kSpeakerR | kSpeakerLs | kSpeakerRs;  // any 4-channel layout
  const struct {
    SpeakerArrangement in, out;
    tresult result;
    BusView input;
  } steps[] = {
      {kArrStereo, kArrStereo, kResultTrue, {"Input", 2, kArrStereo}},
      {kArrMono, kArrMono, kResultFalse, {"Input", 2, kArrStereo}},
      {kArr51, kArrStereo, kResultFalse, {"Input", 2, kArrStereo}},
      {quad, quad, kResultFalse, {"Input", 2, kArrStereo}},
      {quad, kArrStereo, kResultTrue, {"Input", 4, kArrAmbi1stOrder}},
      {kArrAmbi1stOrder, kArrStereo, kResultTrue, {"Input", 4, kArrAmbi1stOrder}},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(Ask(s.in, s.out), s.result) << std::hex << s.in << " -> " << s.out;
    const BusView in = Bus(kInput), out = Bus(kOutput);
    EXPECT_EQ(in.name, s.input.name) << std::hex << s.in;
    EXPECT_EQ(in.channels, s.input.channels) << std::hex << s.in;
    EXPECT_EQ(in.arrangement, s.input.arrangement) << std::hex << s.in;
    EXPECT_EQ(out.name, "Output");
    EXPECT_EQ(out.channels, 2);
  }
}

// The name is the evidence here: a request that matches the initial channel counts leaves the bus
// in place, whereas a replaced one would be called "Input".
TEST_F(BusesTest, FourInTwoOutKeepsTheMainInput) {
  EXPECT_EQ(Ask(kArrAmbi1stOrder, kArrStereo), kResultTrue);
  EXPECT_EQ(Bus(kInput).name, "Main Input");
  EXPECT_EQ(Bus(kInput).channels, 4);
}

TEST_F(BusesTest, MoreThanOneInputArrangementIsAnsweredFalseAfterTheReplacement) {
  SpeakerArrangement ins[2] = {kArrStereo, kArrStereo};
  SpeakerArrangement out = kArrStereo;
  // kResultFalse does not mean that nothing changed: the first arrangement has already turned the
  // input into stereo.
  EXPECT_EQ(proc()->setBusArrangements(ins, 2, &out, 1), kResultFalse);
  EXPECT_EQ(Bus(kInput).name, "Input");
  EXPECT_EQ(Bus(kInput).channels, 2);
  // A count of zero and a null array are refused too, and the stereo input from the call above
  // stays.
  EXPECT_EQ(proc()->setBusArrangements(ins, 0, &out, 1), kResultFalse);
  EXPECT_EQ(proc()->setBusArrangements(nullptr, 1, &out, 1), kResultFalse);
  EXPECT_EQ(Bus(kInput).channels, 2);
}

TEST_F(BusesTest, TerminateDropsBusesAndParameters) {
  // The interfaces are still referenced after terminate, so they must go on answering, with counts
  // of zero.
  ASSERT_EQ(comp()->terminate(), kResultOk);
  EXPECT_EQ(comp()->getBusCount(kAudio, kInput), 0);
  EXPECT_EQ(comp()->getBusCount(kAudio, kOutput), 0);
  EXPECT_EQ(ctl()->getParameterCount(), 0);
  EXPECT_EQ(comp()->initialize(&host), kResultOk);  // a terminated object may be initialised again
  EXPECT_EQ(comp()->getBusCount(kAudio, kInput), 1);
  EXPECT_EQ(ctl()->getParameterCount(), kNumHostParams);
}

TEST_F(BusesTest, OffersTheRootUnitAndAnUncountedPresetList) {
  auto units = vst3host::queryPtr<IUnitInfo>(comp());
  ASSERT_TRUE(units);
  EXPECT_EQ(units->getUnitCount(), 1);
  UnitInfo u{};
  ASSERT_EQ(units->getUnitInfo(0, u), kResultOk);
  EXPECT_EQ(u.id, 0);
  EXPECT_EQ(u.parentUnitId, -1);
  EXPECT_EQ(toUtf8(u.name), "Root Unit");
  // By the VST3 convention -1 means no program list, so the unit does not point to the preset list
  // read below.
  EXPECT_EQ(u.programListId, -1);
  EXPECT_EQ(units->getUnitInfo(1, u), kResultFalse);

  // The count is 0, yet index 0 is answered with a full list. A host that goes by the count never
  // asks for it.
  EXPECT_EQ(units->getProgramListCount(), 0);
  ProgramListInfo pl{};
  ASSERT_EQ(units->getProgramListInfo(0, pl), kResultOk);
  EXPECT_EQ(pl.id, 0x70727374);
  EXPECT_EQ(toUtf8(pl.name), "Factory Presets");
  EXPECT_EQ(pl.programCount, 3);
  EXPECT_EQ(units->getProgramListInfo(1, pl), kResultFalse);

  // The list has three programs, so index 3 is one past the end; getProgramName still answers
  // kResultOk there, while an unknown list id gives kResultFalse.
  const char* names[] = {"Serial compression", "Middle/side compression", "Parallel compression", ""};
  String128 name;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(units->getProgramName(0x70727374, i, name), kResultOk);
    EXPECT_EQ(toUtf8(name), names[i]);
  }
  EXPECT_EQ(units->getProgramName(0, 0, name), kResultFalse);
  EXPECT_EQ(units->getSelectedUnit(), 0);
  EXPECT_EQ(units->selectUnit(0), kNotImplemented);
  EXPECT_EQ(units->hasProgramPitchNames(0x70727374, 0), kNotImplemented);
}

// A frame that refuses every resize; the test needs only its reference count. It lives on the
// stack, so the view must have released it before the test ends.
class Frame final : public vst3host::HostObject<IPlugFrame> {
 public:
  tresult resizeView(IPlugView*, ViewRect*) override { return kResultFalse; }
};

TEST_F(BusesTest, EditorViewReportsItsSizeAndPlatform) {
  // The view name must match exactly: a capital letter or a trailing space gives no view.
  EXPECT_EQ(ctl()->createView("Editor"), nullptr);
  EXPECT_EQ(ctl()->createView("editor "), nullptr);
  EXPECT_EQ(ctl()->createView(nullptr), nullptr);

  // addRef returns the new count, so subtracting one gives the count before the call. With 3
  // references it returns 4 and `before` is 3. The release that follows undoes the probe, as it
  // must after each such reading.
  const uint32_t before = comp()->addRef() - 1;
  comp()->release();
  // adopt takes over the reference that createView returns, so resetting `view` later drops the
  // last one.
  auto view = vst3host::Ptr<IPlugView>::adopt(ctl()->createView("editor"));
  ASSERT_TRUE(view);
  EXPECT_EQ(comp()->addRef() - 1, before + 1);  // the view holds the plug-in
  comp()->release();

#ifdef _WIN32
  const char* const native = "HWND";
  const char* const others[] = {"X11EmbedWindowID", "NSView", "hwnd", ""};
#else
  const char* const native = "X11EmbedWindowID";
  const char* const others[] = {"HWND", "NSView", ""};
#endif
  EXPECT_EQ(view->isPlatformTypeSupported(native), kResultTrue);
  EXPECT_EQ(view->isPlatformTypeSupported(nullptr), kResultFalse);
  for (const char* type : others) {
    EXPECT_EQ(view->isPlatformTypeSupported(type), kResultFalse) << type;
    // Only unsupported types are passed to attached, so no editor window is opened in this test.
    EXPECT_EQ(view->attached(nullptr, type), kResultFalse) << type;
  }
  // Starting from -1 shows that getSize writes all four fields, the zeros of left and top
  // included.
  ViewRect r{-1, -1, -1, -1};
  ASSERT_EQ(view->getSize(&r), kResultTrue);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 1261);
  EXPECT_EQ(r.bottom, 520);
  EXPECT_EQ(view->getSize(nullptr), kResultFalse);
  EXPECT_EQ(view->onSize(&r), kResultOk);
  EXPECT_EQ(view->canResize(), kResultFalse);
  EXPECT_EQ(view->checkSizeConstraint(&r), kResultFalse);
  EXPECT_EQ(view->onWheel(1.0f), kResultFalse);
  EXPECT_EQ(view->onKeyDown(u'a', 0, 0), kResultFalse);
  EXPECT_EQ(view->onKeyUp(u'a', 0, 0), kResultFalse);
  EXPECT_EQ(view->onFocus(1), kResultFalse);
  // removed succeeds even though every attached call above was refused.
  EXPECT_EQ(view->removed(), kResultOk);

  Frame frame;
  EXPECT_EQ(view->setFrame(&frame), kResultOk);
  // One reference is the frame's own, the other the view's; setting a null frame gives the second
  // back.
  EXPECT_EQ(frame.refCount(), 2u);
  EXPECT_EQ(view->setFrame(nullptr), kResultOk);
  EXPECT_EQ(frame.refCount(), 1u);
  // The frame is set again so that the view still holds it when it is destroyed.
  EXPECT_EQ(view->setFrame(&frame), kResultOk);
  view.reset();  // the last reference: the view gives back frame and plug-in
  EXPECT_EQ(frame.refCount(), 1u);
  EXPECT_EQ(comp()->addRef() - 1, before);
  comp()->release();
}

}  // namespace
}  // namespace vst3test
