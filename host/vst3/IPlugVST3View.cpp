#include "host/vst3/IPlugVST3View.h"

#include "host/vst3/IPlugVST3.h"
#include "plugin/gui/IGraphics.h"

using namespace vst3;

IPlugVST3View::IPlugVST3View(IPlugVST3* plug) : mPlug(plug) {
  mPlug->AddView(this);  // may throw; nothing to undo yet
  mPlug->addRef();
}

IPlugVST3View::~IPlugVST3View() {
  mFrame.reset();
  mPlug->RemoveView(this);
  mPlug->release();
}

tresult IPlugVST3View::queryInterface(const char* iid16, void** obj) {
  if (!obj) return kInvalidArgument;
  if (sameUid(iid16, FUnknown::iid) || sameUid(iid16, IPlugView::iid)) {
    addRef();
    *obj = static_cast<IPlugView*>(this);
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

uint32_t IPlugVST3View::addRef() { return ++mRefCount; }

uint32_t IPlugVST3View::release() {
  const uint32_t n = --mRefCount;
  if (n == 0) delete this;
  return n;
}

tresult IPlugVST3View::isPlatformTypeSupported(FIDString) { return kResultFalse; }
tresult IPlugVST3View::attached(void*, FIDString) { return kResultFalse; }
tresult IPlugVST3View::removed() { return kResultOk; }
tresult IPlugVST3View::onWheel(float) { return kResultFalse; }
tresult IPlugVST3View::onKeyDown(char16_t, int16_t, int16_t) { return kResultFalse; }
tresult IPlugVST3View::onKeyUp(char16_t, int16_t, int16_t) { return kResultFalse; }

tresult IPlugVST3View::getSize(ViewRect* size) {
  IGraphics* gui = mPlug->GetGUI();
  if (!size || !gui) return kResultFalse;
  *size = {0, 0, gui->Width(), gui->Height()};
  return kResultTrue;
}

tresult IPlugVST3View::onSize(ViewRect* newSize) {
  if (!newSize) return kInvalidArgument;
  mRect = *newSize;
  return kResultOk;
}

tresult IPlugVST3View::onFocus(TBool) { return kResultFalse; }

tresult IPlugVST3View::setFrame(IPlugFrame* frame) {
  mFrame = vst3host::Ptr<IPlugFrame>::share(frame);
  return kResultOk;
}

tresult IPlugVST3View::canResize() { return kResultFalse; }
tresult IPlugVST3View::checkSizeConstraint(ViewRect*) { return kResultFalse; }
