// The tool's side of a VST 3 effect: one loaded module, and instances of its first audio effect class driven
// through the interfaces only, so any effect bundle works.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/vst3/abi/vst3.h"
#include "host/vst3/hosting/AudioBuses.h"
#include "host/vst3/hosting/HostContext.h"
#include "host/vst3/hosting/Instance.h"
#include "host/vst3/hosting/Module.h"
#include "host/vst3/hosting/ParameterChanges.h"
#include "tools/tamsor-render/vstpreset.h"

namespace render {

struct Parameter {
  vst3::ParamID id;
  std::string title;
  std::string units;  // empty also when the plug-in labels a unitless value "-"
  int32_t stepCount;  // 0 continuous, n: n + 1 values
  int32_t flags;
  bool isList() const { return stepCount > 0 && (flags & vst3::kParamIsList); }
  bool isProgramChange() const { return flags & vst3::kParamIsProgramChange; }
};

struct Bus {
  std::string name;
  int32_t channels;
  bool main;
  bool defaultActive;
};

class PluginInstance;

class PluginModule {
 public:
  // Loads `bundle` and picks its first audio effect class. Throws ToolError(kExitPlugin) naming the bundle.
  explicit PluginModule(const std::string& bundle);
  ~PluginModule();

  const std::string& bundle() const { return bundle_; }
  const vst3host::Module& module() const { return *module_; }
  const vst3host::ClassEntry& effectClass() const { return class_; }
  std::string classId() const { return classIdText(class_.cid.bytes); }
  // A new, initialised instance. Instances must be destroyed before the module. Throws ToolError(kExitPlugin).
  std::unique_ptr<PluginInstance> instantiate();

 private:
  std::string bundle_;
  std::unique_ptr<vst3host::Module> module_;
  vst3host::ClassEntry class_;
  vst3host::HostApplication host_{"tamsor-render"};
};

// How files meet the plug-in's buses: `mainChannels` of the input file, plus a key on input channels 3 and 4.
struct Layout {
  int mainChannels = 2;
  bool key = false;
  int rate = 48000;
  int maxBlock = 512;
  int precision = 0;  // 32 or 64; 0: 64 when offered
};

class PluginInstance {
 public:
  PluginInstance(std::unique_ptr<vst3host::Instance> instance, const std::string& bundle);
  ~PluginInstance();

  std::vector<Bus> buses(vst3::BusDirection dir) const;
  bool canProcess(int precision) const;

  // Parameters through the controller (none without one).
  std::vector<Parameter> parameters() const;
  double normalized(vst3::ParamID id) const;
  double toPlain(vst3::ParamID id, double normalized) const;
  double toNormalized(vst3::ParamID id, double plain) const;
  // The plug-in's display text of a normalised value; empty when it gives none.
  std::string text(vst3::ParamID id, double normalized) const;
  // The texts of a list parameter's values in order, the plain number where the plug-in shows none.
  std::vector<std::string> entries(const Parameter& p) const;
  // The plug-in's reading of a text; false when it refuses it.
  bool fromText(vst3::ParamID id, const std::string& text, double& normalized) const;
  // Factory preset names from the unit info's first program list (also when the list count says 0).
  std::vector<std::string> programNames() const;

  // States. Empty bytes when the side keeps none. The setters answer whether the plug-in accepted them;
  // a component state also goes to a separate controller.
  Bytes componentState() const;
  Bytes controllerState() const;
  bool setComponentState(const Bytes& bytes);
  bool setControllerState(const Bytes& bytes);

  // Arranges the buses, sets up and starts processing. Throws ToolError(kExitPlugin) when the plug-in does not
  // take the layout.
  void configure(const Layout& layout);
  int inputChannels() const { return inChannels_; }
  int outputChannels() const { return outChannels_; }
  int precision() const { return layout_.precision; }
  int maxBlock() const { return layout_.maxBlock; }
  uint32_t latency() const;

  // A change for the next process() or flush(), normalised; also stored in the controller.
  void queueChange(vst3::ParamID id, double normalized);
  // A block of 0 samples without buses that delivers the queued changes.
  void flush();
  // One block's samples of input bus 0 and output bus 0, maxBlock per channel; the caller fills input()
  // before process() and reads output() after.
  double* input(int channel);
  const double* output(int channel) const;
  // Processes `frames` (≤ maxBlock) samples from input() into output(), with the queued changes.
  void process(int frames);
  // From now on, keeps the largest and the last value (normalised) of each read-only parameter the plug-in
  // reports from its blocks; `reported` gives those reported, in the parameters' order.
  struct Reported {
    Parameter parameter;
    double largest, last;
  };
  void collectOutputs();
  std::vector<Reported> reported() const;

 private:
  void run(vst3::ProcessData& data);

  std::unique_ptr<vst3host::Instance> instance_;
  std::string bundle_;
  Layout layout_;
  int inChannels_ = 0;
  int outChannels_ = 0;
  vst3host::ComponentHandler handler_;
  vst3host::ParameterChanges changes_;
  std::unique_ptr<vst3host::ParameterChanges> outputChanges_;  // while collecting
  struct Collected {
    vst3::ParamID id;
    double largest = -1.0, last = -1.0;  // -1: none reported
  };
  std::vector<Collected> collected_;
  std::vector<std::vector<double>> stageIn_, stageOut_;  // 32-bit processing only
  std::unique_ptr<vst3host::AudioBuses<float>> in32_, out32_;
  std::unique_ptr<vst3host::AudioBuses<double>> in64_, out64_;
};

// The arrangement the tool proposes for a channel count: mono, stereo, or the 4-channel W X Y Z.
vst3::SpeakerArrangement arrangementFor(int channels);

// The Tamsor.vst3 bundle in the user's and the system's VST 3 folders; empty when there is none.
std::string findDefaultBundle();

}  // namespace render
