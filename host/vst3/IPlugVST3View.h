// The editor view of an IPlugVST3 plug-in. All calls on the host's main thread.
//
// No window exists yet: no platform type is supported and attached() answers kResultFalse. getSize reports the
// editor's fixed size when the plug-in has an editor (kResultFalse otherwise); onSize and setFrame record what
// they get; canResize, checkSizeConstraint, onWheel, onKeyDown, onKeyUp and onFocus answer kResultFalse.
#pragma once

#include <atomic>

#include "host/vst3/abi/plugview.h"
#include "host/vst3/hosting/Ptr.h"

class IPlugVST3;

class IPlugVST3View final : public vst3::IPlugView {
 public:
  // Holds a reference to `plug` and is listed in its open views for its whole life. Starts with one reference.
  explicit IPlugVST3View(IPlugVST3* plug);
  ~IPlugVST3View();
  IPlugVST3View(const IPlugVST3View&) = delete;
  IPlugVST3View& operator=(const IPlugVST3View&) = delete;

  vst3::tresult queryInterface(const char* iid16, void** obj) override;
  uint32_t addRef() override;
  uint32_t release() override;

  vst3::tresult isPlatformTypeSupported(vst3::FIDString type) override;
  vst3::tresult attached(void* parent, vst3::FIDString type) override;
  vst3::tresult removed() override;
  vst3::tresult onWheel(float distance) override;
  vst3::tresult onKeyDown(char16_t key, int16_t keyCode, int16_t modifiers) override;
  vst3::tresult onKeyUp(char16_t key, int16_t keyCode, int16_t modifiers) override;
  vst3::tresult getSize(vst3::ViewRect* size) override;
  vst3::tresult onSize(vst3::ViewRect* newSize) override;
  vst3::tresult onFocus(vst3::TBool state) override;
  vst3::tresult setFrame(vst3::IPlugFrame* frame) override;
  vst3::tresult canResize() override;
  vst3::tresult checkSizeConstraint(vst3::ViewRect* rect) override;

 private:
  std::atomic<uint32_t> mRefCount{1};
  IPlugVST3* mPlug;
  vst3host::Ptr<vst3::IPlugFrame> mFrame;
  vst3::ViewRect mRect{};
};
