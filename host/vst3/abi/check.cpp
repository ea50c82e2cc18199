// Compile-time checks of the id byte order; built once per platform variant.
#include "host/vst3/abi/vst3.h"

namespace {

// The cast matters where plain char is signed: 0xE7 is stored as -25 and would never equal 231.
constexpr bool bytesAre(const vst3::Uid& u, const unsigned char (&b)[16]) {
  for (int i = 0; i < 16; ++i)
    if (static_cast<unsigned char>(u.bytes[i]) != b[i]) return false;
  return true;
}

// All sixteen bytes differ, so any two that makeUid swaps fail the check below.
constexpr vst3::Uid kExample = vst3::makeUid(0xF2AEE70D, 0x00DE4F4E, 0x51766F74, 0x69647279);

#if TAMSOR_VST3_WINDOWS_ABI
// 0xF2AEE70D is stored reversed as 0D E7 AE F2, and 0x00DE4F4E as two reversed halves, DE 00 and
// 4E 4F; the last two words keep their written order.
static_assert(bytesAre(kExample, {0x0D, 0xE7, 0xAE, 0xF2, 0xDE, 0x00, 0x4E, 0x4F, 0x51, 0x76, 0x6F, 0x74, 0x69, 0x64,
                                  0x72, 0x79}),
              "COM byte order");
// sameUid compares raw bytes, so an id laid out differently from the caller's would not match.
static_assert(bytesAre(vst3::IComponent::iid, {0x31, 0xFF, 0x31, 0xE8, 0xD5, 0xF2, 0x01, 0x43, 0x92, 0x8E, 0xBB, 0xEE,
                                               0x25, 0x69, 0x78, 0x02}),
              "IComponent id as a GUID");
static_assert(vst3::kNotImplemented == static_cast<vst3::tresult>(0x80004001u) &&
                  vst3::kNoInterface == static_cast<vst3::tresult>(0x80004002u) &&
                  vst3::kInvalidArgument == static_cast<vst3::tresult>(0x80070057u),
              "COM result codes");
static_assert(vst3::kPlatformTypeNative == vst3::kPlatformTypeHWND, "the native view type");
#else
// Here the bytes follow the hex digits as written, so only the first eight differ from the COM
// layout.
static_assert(bytesAre(kExample, {0xF2, 0xAE, 0xE7, 0x0D, 0x00, 0xDE, 0x4F, 0x4E, 0x51, 0x76, 0x6F, 0x74, 0x69, 0x64,
                                  0x72, 0x79}),
              "non-COM byte order");
static_assert(bytesAre(vst3::IComponent::iid, {0xE8, 0x31, 0xFF, 0x31, 0xF2, 0xD5, 0x43, 0x01, 0x92, 0x8E, 0xBB, 0xEE,
                                               0x25, 0x69, 0x78, 0x02}),
              "IComponent id");
// Only bytes 8 and 15 are non-zero, which pins the ends of the last two words.
static_assert(bytesAre(vst3::FUnknown::iid, {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}), "FUnknown id");
static_assert(vst3::kNoInterface == -1 && vst3::kNotImplemented == 3, "non-COM result codes");
#endif

}  // namespace
