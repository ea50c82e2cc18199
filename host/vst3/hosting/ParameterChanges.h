// Host-side parameter-change queues for one audio block. Storage is fixed at construction, so filling,
// reading and clearing never allocate (usable from an audio thread).
#pragma once

#include <memory>

#include "host/vst3/abi/parameterchanges.h"
#include "host/vst3/hosting/HostObject.h"

namespace vst3host {

class ParamValueQueue final : public HostObject<vst3::IParamValueQueue> {
 public:
  explicit ParamValueQueue(int32_t maxPoints = 64);

  void reset(vst3::ParamID id);

  vst3::ParamID getParameterId() override { return id_; }
  int32_t getPointCount() override { return count_; }
  // kInvalidArgument for an index out of range.
  vst3::tresult getPoint(int32_t index, int32_t& sampleOffset, vst3::ParamValue& value) override;
  // Appends; kResultFalse when full. Points are kept in the order added.
  vst3::tresult addPoint(int32_t sampleOffset, vst3::ParamValue value, int32_t& index) override;

 private:
  struct Point {
    int32_t offset;
    vst3::ParamValue value;
  };
  vst3::ParamID id_ = vst3::kNoParamId;
  std::unique_ptr<Point[]> points_;
  int32_t capacity_;
  int32_t count_ = 0;
};

class ParameterChanges final : public HostObject<vst3::IParameterChanges> {
 public:
  explicit ParameterChanges(int32_t maxQueues = 64, int32_t maxPointsPerQueue = 64);

  // Empties every queue (the next block starts without changes).
  void clear() { used_ = 0; }
  // Adds one point to the queue of `id`, creating the queue; false when out of room.
  bool add(vst3::ParamID id, vst3::ParamValue value, int32_t sampleOffset = 0);

  int32_t getParameterCount() override { return used_; }
  vst3::IParamValueQueue* getParameterData(int32_t index) override;
  // The existing queue of `id`, or a new one at the end; null when all queues are used.
  vst3::IParamValueQueue* addParameterData(const vst3::ParamID& id, int32_t& index) override;

 private:
  std::unique_ptr<std::unique_ptr<ParamValueQueue>[]> queues_;
  int32_t capacity_;
  int32_t used_ = 0;
};

}  // namespace vst3host
