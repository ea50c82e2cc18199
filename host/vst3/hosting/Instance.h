// One plug-in instance driven in the usual host order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/vst3/abi/audioprocessor.h"
#include "host/vst3/abi/component.h"
#include "host/vst3/abi/editcontroller.h"
#include "host/vst3/hosting/Module.h"

namespace vst3host {

class Instance {
 public:
  // createInstance(IComponent) and initialize(context); then the controller: the component itself when it
  // answers IEditController, otherwise a separate controller from getControllerClassId, initialised with the
  // same context (no IConnectionPoint link). Null with a reason in `error` when any required step fails.
  static std::unique_ptr<Instance> create(const Module& module, const vst3::Uid& cid, vst3::FUnknown* context,
                                          std::string& error);

  // stop(), then terminate and release controller and component.
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  vst3::IComponent* component() const { return component_.get(); }
  vst3::IAudioProcessor* processor() const { return processor_.get(); }
  vst3::IEditController* controller() const { return controller_.get(); }
  bool singleComponent() const { return single_; }

  // activateBus(true) for every audio bus flagged default-active.
  void activateDefaultBuses();
  // setBusArrangements (skipped when both lists are empty; kResultFalse from it is accepted, as hosts read the
  // buses back), setupProcessing, setActive(true), setProcessing(true). Answers the first failing result, or
  // kResultOk; a kNotImplemented from setProcessing counts as success.
  vst3::tresult start(const vst3::ProcessSetup& setup, std::vector<vst3::SpeakerArrangement> inputs = {},
                      std::vector<vst3::SpeakerArrangement> outputs = {});
  // setProcessing(false) and setActive(false) when started.
  void stop();

 private:
  Instance() = default;
  Ptr<vst3::IComponent> component_;
  Ptr<vst3::IAudioProcessor> processor_;
  Ptr<vst3::IEditController> controller_;
  bool single_ = true;
  bool active_ = false;
};

}  // namespace vst3host
