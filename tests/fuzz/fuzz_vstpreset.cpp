// The .vstpreset reader of tamsor-render: any bytes either are refused with the tool's input error or decode to a
// preset that encodes and decodes back to itself.
#include <cstdio>
#include <cstdlib>

#include "tools/tamsor-render/errors.h"
#include "tools/tamsor-render/vstpreset.h"

namespace {

bool Same(const render::PresetFile& a, const render::PresetFile& b) {
  return a.classId == b.classId && a.component == b.component && a.controller == b.controller;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const render::Bytes bytes(data, data + size);
  render::PresetFile preset;
  try {
    preset = render::decodePreset(bytes, "fuzz.vstpreset");
  } catch (const render::ToolError& e) {
    if (e.code() != render::kExitInput) std::abort();
    return 0;
  }
  if (preset.classId.size() != 32) std::abort();
  const render::PresetFile again = render::decodePreset(render::encodePreset(preset), "again.vstpreset");
  if (!Same(preset, again)) {
    std::fprintf(stderr, "a decoded preset does not survive encoding\n");
    std::abort();
  }
  return 0;
}
