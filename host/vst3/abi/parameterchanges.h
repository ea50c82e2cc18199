// The queues of parameter changes that travel with each audio block.
#pragma once

#include "host/vst3/abi/base.h"

namespace vst3 {

using ParamID = uint32_t;  // plug-ins use 0..0x7FFFFFFF; higher ids belong to the host
using ParamValue = double;  // normalised, 0..1

constexpr ParamID kNoParamId = 0xFFFFFFFFu;

// Both interfaces are used on the audio thread inside process(); implementations must not allocate or block.
class IParamValueQueue : public FUnknown {
 public:
  static constexpr Uid iid = makeUid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);

  // [audio thread]
  virtual ParamID getParameterId() = 0;
  virtual int32_t getPointCount() = 0;
  // [audio thread] Points are in ascending sampleOffset within the block.
  virtual tresult getPoint(int32_t index, int32_t& sampleOffset, ParamValue& value) = 0;
  virtual tresult addPoint(int32_t sampleOffset, ParamValue value, int32_t& index) = 0;

 protected:
  ~IParamValueQueue() = default;
};

class IParameterChanges : public FUnknown {
 public:
  static constexpr Uid iid = makeUid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);

  // [audio thread]
  virtual int32_t getParameterCount() = 0;
  // [audio thread] Null for an index out of range.
  virtual IParamValueQueue* getParameterData(int32_t index) = 0;
  // [audio thread] The queue of `id`, created when missing; its position goes to `index`.
  virtual IParamValueQueue* addParameterData(const ParamID& id, int32_t& index) = 0;

 protected:
  ~IParameterChanges() = default;
};

}  // namespace vst3
