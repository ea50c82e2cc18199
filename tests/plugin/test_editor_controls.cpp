#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "TamsorTestKit.h"
#include "support/AllocationCounter.h"
#include "plugin/gui/IControl.h"
#include "plugin/gui/IGraphics.h"
#include "plugin/gui/IKnobMultiControlText.h"

namespace {

enum Kind { kBackground, kKnobText, kKnob, kSwitch };

// A row stands for the control at the same index, so the order of the table is tested too. param
// is -1 where there is none, and imageH covers the whole strip of frames.
struct Row {
  Kind kind;
  int param;
  IRECT rect;
  int image, imageW, imageH, frames;
  const char* unit;
};

// Frames are stacked vertically: 1560 / 20 and 1482 / 19 both give 78, the height of a plain knob,
// while the switch strip has 27 rows for 2 frames of 13. Rows 10 to 18 repeat rows 1 to 9 for
// channel 2, with parameters 9 higher and rectangles 120 pixels lower.
const Row kLayout[] = {
    {kBackground, -1, {0, 0, 1261, 280}, 101, 1261, 280, 1, ""},
    {kKnobText, 4, {233, 40, 311, 139}, 102, 78, 1560, 20, "ms"},
    {kKnobText, 5, {336, 40, 414, 139}, 102, 78, 1560, 20, "ms"},
    {kKnobText, 6, {439, 40, 517, 139}, 102, 78, 1560, 20, "ms"},
    {kKnobText, 7, {542, 40, 620, 139}, 102, 78, 1560, 20, "dB"},
    {kKnobText, 8, {645, 40, 723, 139}, 102, 78, 1560, 20, ""},
    {kKnob, 9, {748, 40, 826, 118}, 102, 78, 1560, 20, ""},
    {kKnob, 10, {851, 40, 929, 118}, 103, 78, 1482, 19, ""},
    {kKnob, 11, {954, 40, 1032, 118}, 102, 78, 1560, 20, ""},
    {kKnobText, 12, {1057, 40, 1135, 139}, 102, 78, 1560, 20, "dB"},
    {kKnobText, 13, {233, 160, 311, 259}, 102, 78, 1560, 20, "ms"},
    {kKnobText, 14, {336, 160, 414, 259}, 102, 78, 1560, 20, "ms"},
    {kKnobText, 15, {439, 160, 517, 259}, 102, 78, 1560, 20, "ms"},
    {kKnobText, 16, {542, 160, 620, 259}, 102, 78, 1560, 20, "dB"},
    {kKnobText, 17, {645, 160, 723, 259}, 102, 78, 1560, 20, ""},
    {kKnob, 18, {748, 160, 826, 238}, 102, 78, 1560, 20, ""},
    {kKnob, 19, {851, 160, 929, 238}, 103, 78, 1482, 19, ""},
    {kKnob, 20, {954, 160, 1032, 238}, 102, 78, 1560, 20, ""},
    {kKnobText, 21, {1057, 160, 1135, 259}, 102, 78, 1560, 20, "dB"},
    {kKnob, 23, {1160, 160, 1238, 238}, 103, 78, 1482, 19, ""},
    {kSwitch, 0, {40, 82, 87, 95}, 104, 47, 27, 2, ""},
    {kSwitch, 1, {40, 202, 87, 215}, 104, 47, 27, 2, ""},
    {kSwitch, 2, {143, 82, 190, 95}, 104, 47, 27, 2, ""},
    {kSwitch, 3, {143, 202, 190, 215}, 104, 47, 27, 2, ""},
    {kSwitch, 22, {1173, 82, 1220, 95}, 104, 47, 27, 2, ""},
};

// The null at the end lets the caller report an unexpected class instead of crashing on it.
const IBitmap* BitmapOf(IControl* c) {
  if (auto* k = dynamic_cast<IKnobMultiControlText*>(c)) return &k->GetBitmap();
  if (auto* k = dynamic_cast<IKnobMultiControl*>(c)) return &k->GetBitmap();
  if (auto* b = dynamic_cast<IBitmapControl*>(c)) return &b->GetBitmap();
  return nullptr;
}

TEST(TamsorEditor, LayoutOfTheControls) {
  TamsorProbe plug;
  IGraphics* g = plug.GetGUI();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Width(), 1261);
  EXPECT_EQ(g->Height(), 520);  // the 280 rows of the panel, then the meter strip
  ASSERT_EQ(g->NControls(), 44);  // then the strip's row of controls (test_editor_row)
  // The strip's parts lie below the panel and are bound to no parameter.
  EXPECT_TRUE(g->GetControl(25)->GetRECT() == (IRECT{0, 280, 1261, 520}));
  for (int i = 25; i < 34; ++i) {
    EXPECT_EQ(g->GetControl(i)->ParamIdx(), -1) << i;
    EXPECT_GE(g->GetControl(i)->GetRECT().T, 280) << i;
    EXPECT_LE(g->GetControl(i)->GetRECT().B, 520) << i;
  }
  for (int i = 0; i < 25; ++i) {
    SCOPED_TRACE(i);
    const Row& r = kLayout[i];
    IControl* c = g->GetControl(i);
    EXPECT_EQ(c->ParamIdx(), r.param);
    EXPECT_TRUE(c->GetRECT() == r.rect);
    const IBitmap* bitmap = BitmapOf(c);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->id, r.image);
    EXPECT_EQ(bitmap->W, r.imageW);
    EXPECT_EQ(bitmap->H, r.imageH);
    EXPECT_EQ(bitmap->N, r.frames);
    auto* text = dynamic_cast<IKnobMultiControlText*>(c);
    switch (r.kind) {
      case kBackground:
        EXPECT_EQ(typeid(*c), typeid(IBitmapControl));
        EXPECT_EQ(c->BlendMethod(), IChannelBlend::kBlendNone);
        break;
      case kSwitch:
        EXPECT_EQ(typeid(*c), typeid(ISwitchControl));
        EXPECT_EQ(c->BlendMethod(), IChannelBlend::kBlendAlpha);
        break;
      case kKnob:
        ASSERT_EQ(typeid(*c), typeid(IKnobMultiControl));
        EXPECT_EQ(static_cast<IKnobControl*>(c)->Gearing(), 4.0);
        EXPECT_EQ(static_cast<IKnobControl*>(c)->Direction(), IKnobControl::kVertical);
        EXPECT_EQ(c->BlendMethod(), IChannelBlend::kBlendAlpha);
        break;
      case kKnobText: {
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->Unit(), r.unit);
        EXPECT_TRUE(text->TextRect() == (IRECT{r.rect.L, r.rect.B - 20, r.rect.R, r.rect.B}));
        EXPECT_TRUE(text->ImageRect() == (IRECT{r.rect.L, r.rect.T, r.rect.L + 78, r.rect.T + 78}));
        EXPECT_TRUE(text->IsTextEntryAllowed());
        EXPECT_EQ(text->Gearing(), 4.0);
        EXPECT_EQ(c->BlendMethod(), IChannelBlend::kBlendAlpha);
        const IText& style = text->GetText();
        EXPECT_EQ(style.font, "Verdana");
        EXPECT_EQ(style.size, 10);
        EXPECT_TRUE(style.bold);
        EXPECT_FALSE(style.italic);
        EXPECT_EQ(style.color.A + style.color.R + style.color.G + style.color.B, 4 * 255);
        EXPECT_EQ(style.align, IText::kAlignCenter);
        break;
      }
    }
    if (r.kind != kKnobText) {
      EXPECT_FALSE(c->IsTextEntryAllowed());
    }
    EXPECT_EQ(c->BlendWeight(), 1.0f);
  }
  for (int i = 0; i < 9; ++i) EXPECT_EQ(plug.channel2Controls[i], g->GetControl(10 + i)) << i;
}

TEST(TamsorEditor, ControlsStartAtTheirParametersAsDefaults) {
  TamsorProbe plug;
  IGraphics* g = plug.GetGUI();
  for (int i = 1; i < 25; ++i) {  // the panel's; the strip's are bound to none
    IControl* c = g->GetControl(i);
    const double n = plug.GetParam(c->ParamIdx())->GetNormalized();
    EXPECT_EQ(c->GetValue(), n) << i;
    EXPECT_EQ(c->GetDefault(), n) << i;
  }
  EXPECT_EQ(g->GetControl(24)->GetDefault(), 0.0);  // the side-chain switch
  EXPECT_LT(g->GetControl(0)->GetDefault(), 0.0);   // the background has none
}

// Records the host notifications of the editor path.
class NotifyingTamsor : public TamsorProbe {
 public:
  // Reads the parameter during the call, so a notice sent before the value is stored would record
  // the old value.
  void InformHostOfParamChange(int idx, double normalized) override {
    informed.emplace_back(idx, normalized);
    valueWhenInformed = GetParam(idx)->Value();
  }
  std::vector<std::pair<int, double>> informed;
  // Below the RMS range, so it cannot pass for a reported value.
  double valueWhenInformed = -1;
};

TEST(TamsorEditor, EditsHostChangesAndPresetsReachTheControls) {
  NotifyingTamsor plug;
  IGraphics* g = plug.GetGUI();
  IControl* rms1 = g->GetControl(1);
  IControl* dryWet = g->GetControl(19);
  IControl* sidechain = g->GetControl(24);

  // Editor path: the value is set with the shape, the host told, the hook run.
  rms1->SetValueFromUserInput(0.5);
  EXPECT_EQ(plug.GetParam(Tamsor::kRms1)->Value(), 25.0);
  EXPECT_EQ(plug.powerFilter1.get_memory(), std::exp(-1000.0 / (44100.0 * 25.0)));
  ASSERT_EQ(plug.informed.size(), 1u);
  EXPECT_EQ(plug.informed[0], std::make_pair(int(Tamsor::kRms1), 0.5));
  EXPECT_EQ(plug.valueWhenInformed, 25.0);
  sidechain->SetValueFromUserInput(0.7);
  EXPECT_EQ(plug.GetParam(Tamsor::kSidechain)->Value(), 1.0);
  EXPECT_TRUE(plug.sidechainEnabled);
  dryWet->SetValueFromUserInput(1.7);  // kept within [0, 1]
  EXPECT_EQ(dryWet->GetValue(), 1.0);

  // Host path: the controls take the value and are marked, nothing is sent back.
  dryWet->TakeDirty();
  g->SetParameterFromPlug(Tamsor::kDryWet, 0.25);
  EXPECT_EQ(dryWet->GetValue(), 0.25);
  EXPECT_TRUE(dryWet->TakeDirty());
  EXPECT_FALSE(dryWet->IsDirty());
  // Sent again, as hosts do with every block: nothing to redraw; out of range, the end it stands for.
  g->SetParameterFromPlug(Tamsor::kDryWet, 0.25);
  EXPECT_FALSE(dryWet->IsDirty());
  g->SetParameterFromPlug(Tamsor::kDryWet, 1.5);
  EXPECT_EQ(dryWet->GetValue(), 1.0);
  EXPECT_TRUE(dryWet->TakeDirty());
  g->SetParameterFromPlug(Tamsor::kDryWet, 1.0);
  EXPECT_FALSE(dryWet->IsDirty());
  EXPECT_EQ(plug.informed.size(), 3u);

  // A preset refreshes every control.
  ASSERT_TRUE(plug.ApplyPreset(1));
  for (int i = 1; i < 25; ++i) {
    IControl* c = g->GetControl(i);
    EXPECT_EQ(c->GetValue(), plug.GetParam(c->ParamIdx())->GetNormalized()) << i;
  }
  EXPECT_EQ(g->GetControl(20)->GetValue(), 1.0);  // middle/side on
  EXPECT_EQ(plug.informed.size(), 3u);             // presets are not reported as edits
}

// A host that hands each edit to its audio thread and waits for that block before answering: the block
// must get the lock while the host's callback runs.
class WaitingHostTamsor : public TamsorProbe {
 public:
  void InformHostOfParamChange(int, double) override {
    auto done = std::make_shared<std::promise<void>>();
    audio = std::thread([this, done] {
      Signal s = MakeSignal(64, 1);
      RunBlocks(*this, s, {64});
      done->set_value();
    });
    blockProcessed = done->get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  }
  bool blockProcessed = false;
  std::thread audio;  // joined by the test: a block held up by the lock can only end after the edit returns
};

TEST(TamsorEditor, AnEditReachesTheHostWithTheLockReleased) {
  WaitingHostTamsor plug;
  plug.GetGUI()->GetControl(1)->SetValueFromUserInput(0.5);
  plug.audio.join();
  EXPECT_TRUE(plug.blockProcessed);
  EXPECT_EQ(plug.GetParam(Tamsor::kRms1)->Value(), 25.0);
}

}  // namespace

namespace {

// Construction failing at each of its allocations in turn leaves nothing behind: the editor's
// graphics and controls are owned from the moment they exist (the leak check at exit tells).
TEST(TamsorEditor, ConstructionFailingAtAnyAllocationLeaksNothing) {
  { Tamsor warmUp; }  // process-wide first-time work (the shared images) is done
  // n selects the allocation to fail. A failed run leaves failed true and moves on to the next n;
  // the first run that completes ends the loop, after one last increment.
  long n = 0;
  for (bool failed = true; failed; ++n) {
    allocation_counter::arm_failure(n);
    try {
      Tamsor plug;
      failed = false;
    } catch (const std::bad_alloc&) {
    }
    // Needed after a failure as well as a success, before the test itself allocates again.
    allocation_counter::disarm();
  }
  // At least 50 runs must have failed first, so a counter that never fires, which would end the
  // loop with n at 1, cannot pass.
  EXPECT_GT(n, 50);  // construction got through once no allocation failed
}

}  // namespace
