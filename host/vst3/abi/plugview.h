// IPlugView (the editor view object) and IPlugFrame (the host's side of it).
#pragma once

#include "host/vst3/abi/base.h"

namespace vst3 {

// Physical pixels. Width = right - left.
struct ViewRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};
static_assert(sizeof(ViewRect) == 16 && alignof(ViewRect) == 4, "ViewRect layout");

constexpr const char* kViewEditor = "editor";  // the view name passed to createView

constexpr const char* kPlatformTypeHWND = "HWND";
constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";  // parent = X11 window id
#if TAMSOR_VST3_WINDOWS_ABI
constexpr const char* kPlatformTypeNative = kPlatformTypeHWND;
#else
constexpr const char* kPlatformTypeNative = kPlatformTypeX11EmbedWindowID;
#endif

// onKeyDown/onKeyUp: the virtual key codes the editor uses (keyCode; 0 when `key` carries a character).
constexpr int16_t kKeyBack = 1;
constexpr int16_t kKeyReturn = 4;
constexpr int16_t kKeyEscape = 6;
constexpr int16_t kKeySpace = 7;
constexpr int16_t kKeyEnter = 19;
// ...and the modifier bit that does not make a key a shortcut.
constexpr int16_t kShiftKey = 1 << 0;

class IPlugView;

class IPlugFrame : public FUnknown {
 public:
  static constexpr Uid iid = makeUid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);

  // [main thread] The host calls view->onSize() inside this call when the size changes.
  virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;

 protected:
  ~IPlugFrame() = default;
};

// Every call comes on the host's main thread.
class IPlugView : public FUnknown {
 public:
  static constexpr Uid iid = makeUid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);

  // [main thread]
  virtual tresult isPlatformTypeSupported(FIDString type) = 0;
  // [main thread] On X11 `parent` carries a window id: (Window)(uintptr_t)parent.
  virtual tresult attached(void* parent, FIDString type) = 0;
  virtual tresult removed() = 0;
  // [main thread] Key calls answer kResultTrue only for a key really used.
  virtual tresult onWheel(float distance) = 0;
  virtual tresult onKeyDown(char16_t key, int16_t keyCode, int16_t modifiers) = 0;
  virtual tresult onKeyUp(char16_t key, int16_t keyCode, int16_t modifiers) = 0;
  // [main thread] Hosts require kResultTrue here.
  virtual tresult getSize(ViewRect* size) = 0;
  virtual tresult onSize(ViewRect* newSize) = 0;
  virtual tresult onFocus(TBool state) = 0;
  // [main thread] Comes before attached(); null before removed().
  virtual tresult setFrame(IPlugFrame* frame) = 0;
  virtual tresult canResize() = 0;
  virtual tresult checkSizeConstraint(ViewRect* rect) = 0;

 protected:
  ~IPlugView() = default;
};

// Optional on the view.
class IPlugViewContentScaleSupport : public FUnknown {
 public:
  static constexpr Uid iid = makeUid(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);

  // [main thread]
  virtual tresult setContentScaleFactor(float factor) = 0;

 protected:
  ~IPlugViewContentScaleSupport() = default;
};

}  // namespace vst3
