#pragma once

#include <memory>
#include <vector>

class IControl;
class IPlugBase;

// The editor's panel: a fixed size and the controls in drawing order (the mouse searches them
// from the last). Owns its controls; lives as long as the plug-in, whether a window is open or not.
class IGraphics {
 public:
  IGraphics(IPlugBase* plug, int width, int height, int fps = 25);
  ~IGraphics();
  IGraphics(const IGraphics&) = delete;
  IGraphics& operator=(const IGraphics&) = delete;

  int Width() const { return mWidth; }
  int Height() const { return mHeight; }
  int FPS() const { return mFPS; }
  IPlugBase* GetPlug() { return mPlug; }

  // Takes ownership; answers the control's index.
  int AttachControl(IControl* control);
  int NControls() const { return static_cast<int>(mControls.size()); }
  IControl* GetControl(int i) { return i >= 0 && i < NControls() ? mControls[i].get() : nullptr; }

  // A change from the host: every control bound to paramIdx takes n and is marked for redrawing.
  void SetParameterFromPlug(int paramIdx, double normalized);

 private:
  IPlugBase* mPlug;
  int mWidth, mHeight, mFPS;
  std::vector<std::unique_ptr<IControl>> mControls;
};
