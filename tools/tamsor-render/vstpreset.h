// The .vstpreset file: a plug-in's component and controller states with the class they belong to.
//
// Layout, all integers little-endian: "VST3", int32 version 1, the class id as 32 ASCII hex digits, int64 offset
// of the chunk list; the chunks' data; the list: "List", int32 entry count, then per entry a 4-byte chunk id,
// int64 offset and int64 size. Chunks: "Comp" component state, "Cont" controller state ("Prog", "Info" are
// skipped when read and not written).
#pragma once

#include <string>
#include <vector>

namespace render {

using Bytes = std::vector<unsigned char>;

struct PresetFile {
  std::string classId;  // 32 upper-case hex digits, the text form of the class id
  Bytes component;      // empty when the plug-in keeps no component state
  Bytes controller;     // empty when there was no "Cont" chunk
};

// Always writes both "Comp" (possibly empty) and "Cont", since some hosts expect a component chunk.
Bytes encodePreset(const PresetFile& preset);
// Throws ToolError(kExitInput) naming `fileName` and the fault when the bytes are not a well-formed preset.
PresetFile decodePreset(const Bytes& bytes, const std::string& fileName);

// True when the bytes start like a .vstpreset file.
bool looksLikePreset(const Bytes& bytes);

// The text form of a 16-byte class id read in the platform's byte order (the words' hex digits).
std::string classIdText(const char* cid16);

}  // namespace render
