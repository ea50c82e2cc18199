/*
 * Collects the parameter changes of one block in preallocated queues, one per parameter id. Adding
 * a change finds or claims the queue of its id and appends a point there. Only the first used_
 * queues, and in each the first count_ points, are valid; clearing just lowers used_ and leaves
 * old contents behind it.
 */
#include "host/vst3/hosting/ParameterChanges.h"

namespace vst3host {

ParamValueQueue::ParamValueQueue(int32_t maxPoints)
    : points_(new Point[static_cast<size_t>(maxPoints)]), capacity_(maxPoints) {}

void ParamValueQueue::reset(vst3::ParamID id) {
  id_ = id;
  count_ = 0;
}

vst3::tresult ParamValueQueue::getPoint(int32_t index, int32_t& sampleOffset, vst3::ParamValue& value) {
  // Slots from count_ on may hold points of an earlier block, so they are refused like a negative
  // index.
  if (index < 0 || index >= count_) return vst3::kInvalidArgument;
  sampleOffset = points_[index].offset;
  value = points_[index].value;
  return vst3::kResultOk;
}

vst3::tresult ParamValueQueue::addPoint(int32_t sampleOffset, vst3::ParamValue value, int32_t& index) {
  if (count_ >= capacity_) return vst3::kResultFalse;
  points_[count_] = {sampleOffset, value};
  index = count_++;
  return vst3::kResultOk;
}

ParameterChanges::ParameterChanges(int32_t maxQueues, int32_t maxPointsPerQueue)
    : queues_(new std::unique_ptr<ParamValueQueue>[static_cast<size_t>(maxQueues)]), capacity_(maxQueues) {
  for (int32_t i = 0; i < maxQueues; ++i) queues_[i] = std::make_unique<ParamValueQueue>(maxPointsPerQueue);
}

bool ParameterChanges::add(vst3::ParamID id, vst3::ParamValue value, int32_t sampleOffset) {
  int32_t index = 0;
  // `index` first receives the queue's position, then addPoint overwrites it with the point's;
  // neither is needed here.
  vst3::IParamValueQueue* q = addParameterData(id, index);
  return q && q->addPoint(sampleOffset, value, index) == vst3::kResultOk;
}

vst3::IParamValueQueue* ParameterChanges::getParameterData(int32_t index) {
  return index >= 0 && index < used_ ? queues_[index].get() : nullptr;
}

vst3::IParamValueQueue* ParameterChanges::addParameterData(const vst3::ParamID& id, int32_t& index) {
  // Searching only the used queues keeps ids left over from before clear() from matching.
  for (int32_t i = 0; i < used_; ++i)
    if (queues_[i]->getParameterId() == id) {
      index = i;
      return queues_[i].get();
    }
  if (used_ >= capacity_) return nullptr;
  // A reused queue still has its former id and points, so it is reset before it is handed out.
  queues_[used_]->reset(id);
  index = used_;
  return queues_[used_++].get();
}

}  // namespace vst3host
