// IUnitInfo: the unit tree and program lists of a controller.
#pragma once

#include "host/vst3/abi/bstream.h"
#include "host/vst3/abi/component.h"

namespace vst3 {

using UnitID = int32_t;
using ProgramListID = int32_t;

constexpr UnitID kRootUnitId = 0;
// Parent of the root unit, which has nothing above it. 0 can't mark that case, being the root's
// own id.
constexpr UnitID kNoParentUnitId = -1;
constexpr ProgramListID kNoProgramListId = -1;

struct UnitInfo {
  UnitID id;
  UnitID parentUnitId;
  String128 name;
  ProgramListID programListId;
};

struct ProgramListInfo {
  ProgramListID id;
  String128 name;
  int32_t programCount;
};

// 4 + 4 + 256 + 4 bytes: String128 is 128 UTF-16 units and no field needs more than 4-byte
// alignment, so there is no padding. Reordering or widening a field would break binary
// compatibility with plug-ins.
static_assert(sizeof(UnitInfo) == 268 && alignof(UnitInfo) == 4, "UnitInfo layout");
static_assert(sizeof(ProgramListInfo) == 264 && alignof(ProgramListInfo) == 4, "ProgramListInfo layout");

// Every call comes on the host's main thread.
class IUnitInfo : public FUnknown {
 public:
  static constexpr Uid iid = makeUid(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);

  // [main thread]
  virtual int32_t getUnitCount() = 0;
  virtual tresult getUnitInfo(int32_t unitIndex, UnitInfo& info) = 0;
  virtual int32_t getProgramListCount() = 0;
  // listIndex is a position below getProgramListCount(); the calls that take a listId want the id
  // from the returned record instead.
  virtual tresult getProgramListInfo(int32_t listIndex, ProgramListInfo& info) = 0;
  virtual tresult getProgramName(ProgramListID listId, int32_t programIndex, char16_t name[128]) = 0;
  virtual tresult getProgramInfo(ProgramListID listId, int32_t programIndex, const char* attributeId,
                                 char16_t value[128]) = 0;
  virtual tresult hasProgramPitchNames(ProgramListID listId, int32_t programIndex) = 0;
  virtual tresult getProgramPitchName(ProgramListID listId, int32_t programIndex, int16_t midiPitch,
                                      char16_t name[128]) = 0;
  virtual UnitID getSelectedUnit() = 0;
  virtual tresult selectUnit(UnitID unitId) = 0;
  virtual tresult getUnitByBus(MediaType type, BusDirection dir, int32_t busIndex, int32_t channel,
                               UnitID& unitId) = 0;
  // With programIndex 0 or above, listOrUnitId is a program list id; with a negative programIndex
  // it is a unit id.
  virtual tresult setUnitProgramData(int32_t listOrUnitId, int32_t programIndex, IBStream* data) = 0;

 protected:
  ~IUnitInfo() = default;
};

}  // namespace vst3
