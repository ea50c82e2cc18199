/*
 * Converts between a preset held in memory and the bytes of its file, and turns a binary class id
 * into the text the file carries. Encoding writes a header with a blank list offset, then the
 * chunk data, then the list, and finally fills in the offset. Decoding goes the other way and
 * checks each offset and size against the buffer before using it, throwing a ToolError at the
 * first fault.
 */
#include "tools/tamsor-render/vstpreset.h"

#include <cstdint>
#include <cstring>

#include "host/vst3/abi/base.h"
#include "tools/tamsor-render/errors.h"

namespace render {

namespace {

// Comes to 48 bytes, with the list offset in the last eight; a list entry takes 20.
constexpr size_t kHeaderSize = 4 + 4 + 32 + 8;
constexpr size_t kEntrySize = 4 + 8 + 8;

void put(Bytes& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// The caller must make sure that at + bytes lies within the buffer. Widening before the shift
// matters, since a byte promoted to int cannot be shifted by 32 or more.
uint64_t get(const Bytes& in, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t{in[at + i]} << (8 * i);
  return v;
}

bool isHexDigit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool looksLikePreset(const Bytes& bytes) { return bytes.size() >= 4 && std::memcmp(bytes.data(), "VST3", 4) == 0; }

Bytes encodePreset(const PresetFile& preset) {
  Bytes out;
  out.insert(out.end(), {'V', 'S', 'T', '3'});
  put(out, 1, 4);
  std::string id = preset.classId;
  // Pads a short id with zeros and cuts a long one, so the offset field always falls at byte 40,
  // where decodePreset reads it.
  id.resize(32, '0');
  out.insert(out.end(), id.begin(), id.end());
  const size_t listOffsetAt = out.size();
  put(out, 0, 8);

  struct Entry {
    const char* id;
    uint64_t offset, size;
  };
  // Offsets are worked out before the data is appended, while out ends at the header. With 100
  // component bytes and 20 controller bytes, they are 48 and 148, and the list starts at 168.
  const Entry entries[] = {{"Comp", out.size(), preset.component.size()},
                           {"Cont", out.size() + preset.component.size(), preset.controller.size()}};
  out.insert(out.end(), preset.component.begin(), preset.component.end());
  out.insert(out.end(), preset.controller.begin(), preset.controller.end());

  const uint64_t listOffset = out.size();
  for (int i = 0; i < 8; ++i) out[listOffsetAt + i] = static_cast<unsigned char>(listOffset >> (8 * i));
  out.insert(out.end(), {'L', 'i', 's', 't'});
  put(out, std::size(entries), 4);
  for (const Entry& e : entries) {
    out.insert(out.end(), e.id, e.id + 4);
    put(out, e.offset, 8);
    put(out, e.size, 8);
  }
  return out;
}

PresetFile decodePreset(const Bytes& bytes, const std::string& fileName) {
  const auto bad = [&](const std::string& why) {
    return ToolError(kExitInput, "cannot read preset " + quoted(fileName) + ": " + why);
  };
  // Passing this makes the fixed header reads below valid. Later versions than 1 are accepted;
  // only 0 is refused.
  if (bytes.size() < kHeaderSize || !looksLikePreset(bytes)) throw bad("not a .vstpreset file");
  if (get(bytes, 4, 4) < 1) throw bad("unknown format version");
  PresetFile preset;
  for (size_t i = 8; i < 40; ++i) {
    if (!isHexDigit(bytes[i])) throw bad("the class id is not 32 hex digits");
    // Lower-case letters sort after digits and capitals in ASCII, so this one test picks out those
    // to convert.
    preset.classId.push_back(static_cast<char>(bytes[i] >= 'a' ? bytes[i] - 'a' + 'A' : bytes[i]));
  }
  const uint64_t listAt = get(bytes, 40, 8);
  // The order keeps the unsigned subtraction from wrapping: listAt is known to be within the file
  // before it is subtracted, and eight bytes must remain for the id and count.
  if (listAt < kHeaderSize || listAt > bytes.size() || bytes.size() - listAt < 8 ||
      std::memcmp(&bytes[listAt], "List", 4) != 0)
    throw bad("the chunk list is missing or damaged");
  const uint64_t count = get(bytes, listAt + 4, 4);
  // Dividing the space left avoids an overflowing product. A 216-byte file with its list at 168
  // has room for (216 - 168 - 8) / 20 = 2 entries.
  if (count > (bytes.size() - listAt - 8) / kEntrySize) throw bad("the chunk list is cut short");

  bool haveComp = false, haveCont = false;
  for (uint64_t i = 0; i < count; ++i) {
    const size_t at = listAt + 8 + i * kEntrySize;
    const uint64_t offset = get(bytes, at + 4, 8), size = get(bytes, at + 12, 8);
    // Comparing size with what remains after offset avoids a sum that could overflow. Chunks of
    // unknown kinds must pass too.
    if (offset > bytes.size() || size > bytes.size() - offset)
      throw bad("chunk " + std::string(reinterpret_cast<const char*>(&bytes[at]), 4) + " lies outside the file");
    const auto data = [&] { return Bytes(bytes.begin() + offset, bytes.begin() + offset + size); };
    // The first chunk of each kind wins and repeats are ignored. The flags record presence, so a
    // chunk of zero length still counts as found.
    if (std::memcmp(&bytes[at], "Comp", 4) == 0 && !haveComp) {
      preset.component = data();
      haveComp = true;
    } else if (std::memcmp(&bytes[at], "Cont", 4) == 0 && !haveCont) {
      preset.controller = data();
      haveCont = true;
    }
  }
  if (!haveComp && !haveCont) throw bad("it holds no component or controller state");
  return preset;
}

// Each byte gives two digits, high half first. In COM order, leading bytes 78 56 34 12 become
// "12345678". The unsigned view keeps bytes above 127 from producing a negative index.
std::string classIdText(const char* cid16) {
  const auto* b = reinterpret_cast<const unsigned char*>(cid16);
#if TAMSOR_VST3_WINDOWS_ABI
  // COM order: word 1 least significant byte first, word 2 as two little-endian halves.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
#else
  const int order[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
#endif
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (int i : order) {
    text.push_back(digits[b[i] >> 4]);
    text.push_back(digits[b[i] & 15]);
  }
  return text;
}

}  // namespace render
