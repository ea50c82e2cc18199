// Our own declarations of the small C interface of the LV2 inline-display extension (a host draws a plug-in's
// picture in its mixer strip), and the picture Tamsor gives it.
#pragma once

#include <cstdint>
#include <vector>

#include <lv2/core/lv2.h>

extern "C" {
// 32-bit pixels, alpha in the top byte then red, green, blue, premultiplied; rows `stride` bytes apart.
struct LV2_Inline_Display_Image_Surface {
  unsigned char* data;
  int width;
  int height;
  int stride;
};
// The plug-in's extension data under lv2desc::kInlineDisplayInterface. [host's drawing thread, not real-time]
// The picture for a strip `width` wide and at most `max_height` tall, owned by the plug-in until the next call.
struct LV2_Inline_Display_Interface {
  LV2_Inline_Display_Image_Surface* (*render)(LV2_Handle instance, uint32_t width, uint32_t max_height);
};
// The host's feature under lv2desc::kInlineDisplayQueueDraw. [audio thread] Asks for a render soon.
struct LV2_Inline_Display {
  void* handle;
  void (*queue_draw)(void* handle);
};
}

class IPlugBase;

// What the strip shows: the two gain reductions as bars (dB), and above them, where there is room, each
// enabled channel's static curve with its threshold.
struct InlinePicture {
  double reductionDb[2] = {0.0, 0.0};
  bool shown[2] = {true, true};  // a channel without an expander shows an empty bar and no curve
  bool linked = false;
  double thresholdDb[2] = {0.0, 0.0};
};

// Draws `picture` into `pixels` (resized to width x height) and answers the surface over it. The plug-in
// gives the curves (IPlugBase::StaticGain).
LV2_Inline_Display_Image_Surface DrawInlinePicture(const IPlugBase& plug, const InlinePicture& picture,
                                                   uint32_t width, uint32_t maxHeight, std::vector<uint32_t>& pixels);
