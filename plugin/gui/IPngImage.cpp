/*
 * Finds embedded PNG resources and turns them into premultiplied pixels. A lookup, by id on
 * Windows and by name elsewhere, yields a record pointing at the compressed bytes; SharedImage
 * decodes these on first request and keeps the result for later callers. DecodePng first walks all
 * chunks, then inflates the joined image data, and last undoes the row filters and converts the
 * pixels row by row. On Windows the module must be set before a lookup can find anything.
 */
#include "plugin/gui/IPngImage.h"

#include <zlib.h>

#include <atomic>
#include <deque>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef _WIN32
// Generated from resources/img.
extern const IEmbeddedResource kEmbeddedResources[];
extern const int kNumEmbeddedResources;

// The id is ignored here. A null name ends the loop at once and gives null.
const IEmbeddedResource* FindEmbeddedResource(int, const char* name) {
  for (int i = 0; name && i < kNumEmbeddedResources; ++i)
    if (std::strcmp(kEmbeddedResources[i].name, name) == 0) return &kEmbeddedResources[i];
  return nullptr;
}
#else
namespace {
std::mutex gResourceLock;
std::atomic<HMODULE> gResourceModule{nullptr};  // set under the loader's lock, so without ours
// Resources live as long as the module; their records are made once per id.
std::deque<std::pair<int, IEmbeddedResource>> gResources;  // stable addresses
}  // namespace

void SetResourceModule(void* module) { gResourceModule = static_cast<HMODULE>(module); }

// Only successful lookups are recorded, so an id that failed before the module was set can still
// be found later. The returned pointer stays valid because records are only appended.
const IEmbeddedResource* FindEmbeddedResource(int id, const char*) {
  std::lock_guard<std::mutex> lock(gResourceLock);
  for (auto& r : gResources)
    if (r.first == id) return &r.second;
  const HMODULE module = gResourceModule;
  // MAKEINTRESOURCEW carries a 16-bit id, so anything outside 1 to 0xFFFF is turned away first.
  if (!module || id <= 0 || id > 0xFFFF) return nullptr;
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), L"PNG");
  HGLOBAL handle = info ? LoadResource(module, info) : nullptr;
  const void* data = handle ? LockResource(handle) : nullptr;
  if (!data) return nullptr;
  gResources.emplace_back(id, IEmbeddedResource{"", static_cast<const unsigned char*>(data),
                                                static_cast<size_t>(SizeofResource(module, info))});
  return &gResources.back().second;
}
#endif

namespace {

[[noreturn]] void Fail(const std::string& why) { throw std::runtime_error("PNG: " + why); }

uint32_t Be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Picks whichever of left (a), above (b) and above-left (c) is nearest to a + b - c, ties going to
// a, then b. For a = 10, b = 20, c = 15 the estimate is 15, so c is returned.
int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace

IPicture DecodePng(const unsigned char* data, size_t size) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!data || size < 8 || std::memcmp(data, kSignature, 8) != 0) Fail("not a PNG file");
  uint32_t width = 0, height = 0;
  int colorType = -1, channels = 0;
  std::vector<unsigned char> idat, palette, transparency;
  bool ended = false;
  // pos never passes size, as both length checks come before each advance, so size - pos cannot
  // wrap around.
  for (size_t pos = 8; !ended;) {
    // A chunk has 12 bytes besides its body: length, type and checksum, 4 each.
    if (size - pos < 12) Fail("truncated");
    const uint32_t length = Be32(data + pos);
    const unsigned char* type = data + pos + 4;
    if (length > size - pos - 12) Fail("truncated");
    const unsigned char* body = type + 4;
    // The checksum covers the type and the body but not the length field.
    const uLong crc = crc32(crc32(0L, nullptr, 0), type, static_cast<uInt>(length + 4));
    if (crc != Be32(body + length)) Fail(std::string("bad checksum in chunk ") + std::string(reinterpret_cast<const char*>(type), 4));
    const std::string name(reinterpret_cast<const char*>(type), 4);
    if (pos == 8 && name != "IHDR") Fail("no header");
    if (name == "IHDR") {
      if (length != 13 || pos != 8) Fail("bad header");
      width = Be32(body);
      height = Be32(body + 4);
      const int depth = body[8];
      colorType = body[9];
      // The limit also bounds the buffer below: at most (16384 * 4 + 1) * 16384 = 1073758208
      // bytes, which fits a 32-bit uLongf.
      if (width == 0 || height == 0 || width > kMaxPngSide || height > kMaxPngSide)
        Fail("image size " + std::to_string(width) + " x " + std::to_string(height));
      channels = colorType == 0 ? 1 : colorType == 2 ? 3 : colorType == 3 ? 1 : colorType == 4 ? 2 : colorType == 6 ? 4 : 0;
      if (!channels || depth != 8) Fail("unsupported format (colour type " + std::to_string(colorType) + ", " +
                                        std::to_string(depth) + " bits)");
      if (body[10] != 0 || body[11] != 0) Fail("unknown compression or filter method");
      if (body[12] != 0) Fail("interlaced images are not supported");
    } else if (name == "PLTE") {
      palette.assign(body, body + length);
    } else if (name == "tRNS") {
      transparency.assign(body, body + length);
    } else if (name == "IDAT") {
      // The chunks are pieces of one zlib stream, split at arbitrary points, so they are joined
      // before inflating.
      idat.insert(idat.end(), body, body + length);
    } else if (name == "IEND") {
      ended = true;
    } else if (!(type[0] & 0x20)) {
      // An uppercase first letter (bit 0x20 clear) marks a chunk the decoder must understand;
      // others are skipped.
      Fail("unknown critical chunk " + name);
    }
    pos += 12 + length;
  }
  if (idat.empty()) Fail("no image data");
  if (colorType == 3 && (palette.empty() || palette.size() % 3)) Fail("no palette");

  const size_t rowBytes = static_cast<size_t>(width) * channels;
  // Each row is preceded by its filter byte: 10 RGB pixels take 31 bytes.
  std::vector<unsigned char> raw((rowBytes + 1) * height);
  uLongf rawSize = static_cast<uLongf>(raw.size());
  const int z = uncompress(raw.data(), &rawSize, idat.data(), static_cast<uLong>(idat.size()));
  if (z != Z_OK || rawSize != raw.size())
    Fail(z == Z_OK || z == Z_BUF_ERROR ? "image data of the wrong length" : "damaged image data");

  IPicture picture(static_cast<int>(width), static_cast<int>(height));
  // Zeros stand in for the row above the first one.
  std::vector<unsigned char> previous(rowBytes, 0);
  for (uint32_t y = 0; y < height; ++y) {
    unsigned char* row = raw.data() + y * (rowBytes + 1);
    const int filter = row[0];
    unsigned char* cur = row + 1;
    for (size_t i = 0; i < rowBytes; ++i) {
      // Neighbours are already decoded bytes of the same channel, since the row is rewritten in
      // place from left to right; left of the first pixel they count as 0.
      const int a = i >= size_t(channels) ? cur[i - channels] : 0, b = previous[i],
                c = i >= size_t(channels) ? previous[i - channels] : 0;
      int v = cur[i];
      switch (filter) {
        case 0: break;
        case 1: v += a; break;
        case 2: v += b; break;
        case 3: v += (a + b) / 2; break;
        case 4: v += Paeth(a, b, c); break;
        default: Fail("unknown row filter " + std::to_string(filter));
      }
      // Filter sums wrap modulo 256: 200 + 100 gives 44.
      cur[i] = static_cast<unsigned char>(v);
    }
    std::memcpy(previous.data(), cur, rowBytes);
    uint32_t* out = picture.Row(static_cast<int>(y));
    for (uint32_t x = 0; x < width; ++x) {
      const unsigned char* p = cur + static_cast<size_t>(x) * channels;
      uint32_t r, g, bl, al = 255;
      if (colorType == 3) {
        // With 2 entries (6 bytes), index 1 reaches byte 5 and passes, while index 2 would need
        // byte 8 and fails.
        if (size_t(p[0]) * 3 + 2 >= palette.size()) Fail("palette index out of range");
        r = palette[p[0] * 3u];
        g = palette[p[0] * 3u + 1];
        bl = palette[p[0] * 3u + 2];
        // Entries beyond the end of the transparency table stay opaque.
        if (p[0] < transparency.size()) al = transparency[p[0]];
      } else if (channels <= 2) {
        r = g = bl = p[0];
        if (channels == 2) al = p[1];
      } else {
        r = p[0];
        g = p[1];
        bl = p[2];
        if (channels == 4) al = p[3];
      }
      // Colours are scaled by alpha: 200 at alpha 128 is stored as 100, and alpha 255 leaves them
      // unchanged.
      out[x] = al << 24 | MulUn8(r, al) << 16 | MulUn8(g, al) << 8 | MulUn8(bl, al);
    }
  }
  return picture;
}

// Images are keyed by the address of their data. The lock is held while decoding, so simultaneous
// requests for one image decode it once. If decoding throws, nothing is stored and the next call
// tries again.
std::shared_ptr<const IPicture> SharedImage(const IEmbeddedResource& resource) {
  static std::mutex lock;
  static std::vector<std::pair<const unsigned char*, std::shared_ptr<const IPicture>>> images;
  std::lock_guard<std::mutex> guard(lock);
  for (auto& i : images)
    if (i.first == resource.data) return i.second;
  auto picture = std::make_shared<const IPicture>(DecodePng(resource.data, resource.size));
  images.emplace_back(resource.data, picture);
  return picture;
}
