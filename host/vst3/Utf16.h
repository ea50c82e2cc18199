// Conversions between UTF-8 text and the fixed UTF-16 / 8-bit string fields of the VST 3 records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vst3 {

// Copies UTF-8 `src` into `dst` of `n` units (n > 0) as UTF-16, truncated on a whole character, NUL-terminated.
// Invalid bytes are widened one by one.
inline void toUtf16(const char* src, char16_t* dst, size_t n) {
  size_t o = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(src ? src : "");
  while (*s) {
    uint32_t c = *s;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    int valid = 1;
    for (int k = 1; k <= extra && valid; ++k) valid = (s[k] & 0xC0) == 0x80;
    if (extra && valid) {
      c &= 0x3Fu >> extra;
      for (int k = 1; k <= extra; ++k) c = (c << 6) | (s[k] & 0x3Fu);
      s += extra;
    }
    ++s;
    const size_t units = c > 0xFFFF ? 2 : 1;
    if (o + units >= n) break;
    if (units == 2) {
      c -= 0x10000;
      dst[o++] = static_cast<char16_t>(0xD800 + (c >> 10));
      dst[o++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      dst[o++] = static_cast<char16_t>(c);
    }
  }
  dst[o] = 0;
}

// UTF-16 `src` (NUL-terminated, at most `n` units read) as UTF-8.
inline std::string toUtf8(const char16_t* src, size_t n = 128) {
  std::string out;
  for (size_t i = 0; src && i < n && src[i]; ++i) {
    uint32_t c = src[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (src[++i] - 0xDC00u);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Bounded copy into a fixed 8-bit field of `n` bytes (n > 0), always NUL-terminated.
inline void copyField(const char* src, char* dst, size_t n) {
  size_t i = 0;
  for (; src && src[i] && i + 1 < n; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
}

}  // namespace vst3
