// Fundamental types, result codes, interface ids and FUnknown of the VST 3 binary interface.
//
// One set of declarations for Linux and Windows x64. TAMSOR_VST3_WINDOWS_ABI selects the COM-compatible
// variant; it defaults to the build platform. Everything that differs is in this file and in plugview.h:
// - result codes: COM HRESULTs on Windows (kNoInterface 0x80004002, kNotImplemented 0x80004001, ...), a small
//   enum from -1 elsewhere; kResultOk 0 and kResultFalse 1 on both;
// - interface and class id bytes: the first word least significant byte first and the second as two
//   little-endian halves on Windows (a GUID), every word most significant byte first elsewhere;
// - the native view type: "HWND" (parent = an HWND) on Windows, "X11EmbedWindowID" elsewhere;
// - strings: UTF-16 units, wchar_t on Windows and char16_t elsewhere, declared char16_t on both since the two
//   are the same 16-bit unsigned type in size, alignment and argument passing there (checked below);
// - structure packing: natural alignment on both; Windows x64 lays out every record as Linux x86_64 does,
//   which the size and offset checks beside each record confirm for both builds;
// - calling convention: the one of x64 on each platform (__stdcall is ignored on x64), no attribute needed.
#pragma once

#include <cstdint>
#include <cstring>

#ifndef TAMSOR_VST3_WINDOWS_ABI
#ifdef _WIN32
#define TAMSOR_VST3_WINDOWS_ABI 1
#else
#define TAMSOR_VST3_WINDOWS_ABI 0
#endif
#endif

namespace vst3 {

#ifdef _WIN32
static_assert(sizeof(wchar_t) == sizeof(char16_t) && alignof(wchar_t) == alignof(char16_t) &&
                  static_cast<wchar_t>(-1) > 0,
              "UTF-16 units: wchar_t and char16_t are interchangeable across the interface");
#endif

using tresult = int32_t;
using TBool = uint8_t;  // never `bool`: one byte, any non-zero value is true
using FIDString = const char*;
using String128 = char16_t[128];  // UTF-16, NUL-terminated, at most 127 units

#if TAMSOR_VST3_WINDOWS_ABI
constexpr tresult kNoInterface = static_cast<tresult>(0x80004002u);
constexpr tresult kResultOk = 0;
constexpr tresult kResultTrue = kResultOk;
constexpr tresult kResultFalse = 1;
constexpr tresult kInvalidArgument = static_cast<tresult>(0x80070057u);
constexpr tresult kNotImplemented = static_cast<tresult>(0x80004001u);
constexpr tresult kInternalError = static_cast<tresult>(0x80004005u);
constexpr tresult kNotInitialized = static_cast<tresult>(0x8000FFFFu);
constexpr tresult kOutOfMemory = static_cast<tresult>(0x8007000Eu);
#else
constexpr tresult kNoInterface = -1;
constexpr tresult kResultOk = 0;
constexpr tresult kResultTrue = kResultOk;
constexpr tresult kResultFalse = 1;
constexpr tresult kInvalidArgument = 2;
constexpr tresult kNotImplemented = 3;
constexpr tresult kInternalError = 4;
constexpr tresult kNotInitialized = 5;
constexpr tresult kOutOfMemory = 6;
#endif

// A 16-byte interface or class id, compared as raw bytes. Passed across the ABI as `const char*`.
struct Uid {
  char bytes[16];
};
static_assert(sizeof(Uid) == 16 && alignof(Uid) == 1, "Uid is a plain 16-byte array");

// Lays out the four 32-bit words of an id in the platform's byte order. The text form
// (32 hex digits of w1..w4) is the same on every platform; the bytes are not.
constexpr Uid makeUid(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4) {
  Uid u{};
  const auto byte = [](uint32_t w, int shift) { return static_cast<char>((w >> shift) & 0xFFu); };
#if TAMSOR_VST3_WINDOWS_ABI
  u.bytes[0] = byte(w1, 0);
  u.bytes[1] = byte(w1, 8);
  u.bytes[2] = byte(w1, 16);
  u.bytes[3] = byte(w1, 24);
  u.bytes[4] = byte(w2, 16);
  u.bytes[5] = byte(w2, 24);
  u.bytes[6] = byte(w2, 0);
  u.bytes[7] = byte(w2, 8);
#else
  u.bytes[0] = byte(w1, 24);
  u.bytes[1] = byte(w1, 16);
  u.bytes[2] = byte(w1, 8);
  u.bytes[3] = byte(w1, 0);
  u.bytes[4] = byte(w2, 24);
  u.bytes[5] = byte(w2, 16);
  u.bytes[6] = byte(w2, 8);
  u.bytes[7] = byte(w2, 0);
#endif
  for (int i = 0; i < 4; ++i) {
    u.bytes[8 + i] = byte(w3, 24 - 8 * i);
    u.bytes[12 + i] = byte(w4, 24 - 8 * i);
  }
  return u;
}

// True when the 16 bytes at `id` equal `u`. A null id matches nothing.
inline bool sameUid(const char* id, const Uid& u) { return id && std::memcmp(id, u.bytes, 16) == 0; }

// The root of every interface. No interface declares a destructor: a virtual one would add vtable slots.
// Reference counts start at 1 and are shared by all interfaces of an object.
class FUnknown {
 public:
  static constexpr Uid iid = makeUid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);

  // [any thread] On success adds a reference, stores the interface in *obj and answers kResultOk;
  // otherwise stores null and answers kNoInterface.
  virtual tresult queryInterface(const char* iid16, void** obj) = 0;
  // [any thread] Both answer the new count.
  virtual uint32_t addRef() = 0;
  virtual uint32_t release() = 0;

 protected:
  ~FUnknown() = default;
};

}  // namespace vst3
