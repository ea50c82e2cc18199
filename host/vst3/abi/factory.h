// The class factory a module hands out from GetPluginFactory, and its information records.
#pragma once

#include <cstddef>

#include "host/vst3/abi/base.h"

namespace vst3 {

// PFactoryInfo::flags
constexpr int32_t kFactoryNoFlags = 0;
constexpr int32_t kFactoryClassesDiscardable = 1;
constexpr int32_t kFactoryComponentNonDiscardable = 8;
constexpr int32_t kFactoryUnicode = 0x10;

// PClassInfo2::classFlags
constexpr uint32_t kClassDistributable = 1;
constexpr uint32_t kClassSimpleModeSupported = 2;

constexpr int32_t kManyInstances = 0x7FFFFFFF;  // PClassInfo::cardinality

constexpr const char* kAudioEffectClass = "Audio Module Class";
constexpr const char* kComponentControllerClass = "Component Controller Class";

// All char arrays are NUL-terminated, bounded copies.
struct PFactoryInfo {
  char vendor[64];
  char url[256];
  char email[128];
  int32_t flags;
};

struct PClassInfo {
  char cid[16];
  int32_t cardinality;
  char category[32];
  char name[64];
};

struct PClassInfo2 {
  char cid[16];
  int32_t cardinality;
  char category[32];
  char name[64];
  uint32_t classFlags;
  char subCategories[128];  // several joined with '|'
  char vendor[64];
  char version[64];
  char sdkVersion[64];
};

// The UTF-16 twin of PClassInfo2; category and subCategories stay 8-bit.
struct PClassInfoW {
  char cid[16];
  int32_t cardinality;
  char category[32];
  char16_t name[64];
  uint32_t classFlags;
  char subCategories[128];
  char16_t vendor[64];
  char16_t version[64];
  char16_t sdkVersion[64];
};

static_assert(sizeof(PFactoryInfo) == 452 && alignof(PFactoryInfo) == 4, "PFactoryInfo layout");
static_assert(offsetof(PFactoryInfo, flags) == 448, "PFactoryInfo layout");
static_assert(sizeof(PClassInfo) == 116 && alignof(PClassInfo) == 4, "PClassInfo layout");
static_assert(offsetof(PClassInfo, name) == 52, "PClassInfo layout");
static_assert(sizeof(PClassInfo2) == 440 && alignof(PClassInfo2) == 4, "PClassInfo2 layout");
static_assert(offsetof(PClassInfo2, classFlags) == 116 && offsetof(PClassInfo2, sdkVersion) == 376,
              "PClassInfo2 layout");
static_assert(sizeof(PClassInfoW) == 696 && alignof(PClassInfoW) == 4, "PClassInfoW layout");
static_assert(offsetof(PClassInfoW, classFlags) == 180 && offsetof(PClassInfoW, vendor) == 312 &&
                  offsetof(PClassInfoW, sdkVersion) == 568,
              "PClassInfoW layout");

// All factory calls come on the host's main thread.
class IPluginFactory : public FUnknown {
 public:
  static constexpr Uid iid = makeUid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);

  // [main thread]
  virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
  // [main thread]
  virtual int32_t countClasses() = 0;
  // [main thread] kInvalidArgument for an index out of range.
  virtual tresult getClassInfo(int32_t index, PClassInfo* info) = 0;
  // [main thread] cid and iid are 16 raw bytes. On success *obj holds one reference owned by the caller;
  // otherwise *obj is null and the answer kNoInterface.
  virtual tresult createInstance(FIDString cid, FIDString iid16, void** obj) = 0;

 protected:
  ~IPluginFactory() = default;
};

class IPluginFactory2 : public IPluginFactory {
 public:
  static constexpr Uid iid = makeUid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);

  // [main thread]
  virtual tresult getClassInfo2(int32_t index, PClassInfo2* info) = 0;

 protected:
  ~IPluginFactory2() = default;
};

class IPluginFactory3 : public IPluginFactory2 {
 public:
  static constexpr Uid iid = makeUid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);

  // [main thread]
  virtual tresult getClassInfoUnicode(int32_t index, PClassInfoW* info) = 0;
  // [main thread] The context may offer IRunLoop on Linux.
  virtual tresult setHostContext(FUnknown* context) = 0;

 protected:
  ~IPluginFactory3() = default;
};

}  // namespace vst3
