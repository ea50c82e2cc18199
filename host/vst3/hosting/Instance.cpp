/*
 * Brings a plug-in from its class id to running audio and takes it down again. create()
 * initialises the component, then finds its processor and its controller, which may be the same
 * object or a separate class. start() negotiates buses, sets up processing and activates; stop()
 * undoes the activation, and the destructor calls it first.
 */
#include "host/vst3/hosting/Instance.h"

#include "host/vst3/abi/factory.h"

namespace vst3host {

std::unique_ptr<Instance> Instance::create(const Module& module, const vst3::Uid& cid, vst3::FUnknown* context,
                                           std::string& error) {
  std::unique_ptr<Instance> inst(new Instance);
  inst->component_ = module.create<vst3::IComponent>(cid);
  if (!inst->component_) {
    error = "createInstance refused the class for IComponent";
    return nullptr;
  }
  if (inst->component_->initialize(context) != vst3::kResultOk) {
    inst->component_.reset();  // no terminate after a failed initialize
    error = "initialize failed";
    return nullptr;
  }
  inst->processor_ = queryPtr<vst3::IAudioProcessor>(inst->component_);
  if (!inst->processor_) {
    // Returning destroys inst, whose destructor terminates the component initialised above.
    error = "the component offers no IAudioProcessor";
    return nullptr;
  }
  inst->controller_ = queryPtr<vst3::IEditController>(inst->component_);
  if (!inst->controller_) {
    inst->single_ = false;
    vst3::Uid ccid{};
    if (inst->component_->getControllerClassId(ccid.bytes) == vst3::kResultOk) {
      inst->controller_ = module.create<vst3::IEditController>(ccid);
      if (inst->controller_ && inst->controller_->initialize(context) != vst3::kResultOk) {
        // Dropped so that the destructor won't terminate it. The instance is still returned, just
        // without a controller.
        inst->controller_.reset();
      }
    }
  }
  return inst;
}

Instance::~Instance() {
  stop();
  // A controller found on the component itself is ended by the component's own terminate below;
  // calling it here too would terminate one object twice.
  if (controller_ && !single_) controller_->terminate();
  controller_.reset();
  processor_.reset();
  if (component_) component_->terminate();
  component_.reset();
}

void Instance::activateDefaultBuses() {
  for (vst3::BusDirection dir : {vst3::kInput, vst3::kOutput}) {
    const int32_t n = component_->getBusCount(vst3::kAudio, dir);
    for (int32_t i = 0; i < n; ++i) {
      vst3::BusInfo info{};
      if (component_->getBusInfo(vst3::kAudio, dir, i, info) == vst3::kResultOk &&
          (info.flags & vst3::kBusDefaultActive))
        component_->activateBus(vst3::kAudio, dir, i, 1);
    }
  }
}

vst3::tresult Instance::start(const vst3::ProcessSetup& setup, std::vector<vst3::SpeakerArrangement> inputs,
                              std::vector<vst3::SpeakerArrangement> outputs) {
  stop();
  if (!inputs.empty() || !outputs.empty()) {
    const vst3::tresult r =
        processor_->setBusArrangements(inputs.data(), static_cast<int32_t>(inputs.size()), outputs.data(),
                                       static_cast<int32_t>(outputs.size()));
    // kResultFalse means the plug-in declined these arrangements, which does not prevent starting;
    // other failures do.
    if (r != vst3::kResultOk && r != vst3::kResultFalse) return r;
  }
  vst3::ProcessSetup s = setup;
  vst3::tresult r = processor_->setupProcessing(s);
  if (r != vst3::kResultOk) return r;
  r = component_->setActive(1);
  if (r != vst3::kResultOk) return r;
  // Set before setProcessing, so that stop() still deactivates the component if that call fails.
  active_ = true;
  r = processor_->setProcessing(1);
  // A plug-in may leave setProcessing unimplemented, which counts as started.
  return r == vst3::kNotImplemented ? vst3::kResultOk : r;
}

void Instance::stop() {
  if (!active_) return;
  // Reverse order of start(): processing ends before the component is deactivated.
  processor_->setProcessing(0);
  component_->setActive(0);
  active_ = false;
}

}  // namespace vst3host
