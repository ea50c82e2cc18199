/*
 * Loads a plug-in bundle, picks its first audio effect class and drives instances of it offline,
 * block by block. PluginModule holds the loaded module and hands out PluginInstance objects, which
 * wrap the component, controller and processor. Call configure() before moving audio: it settles
 * precision and channel counts, starts processing and allocates the buffers. After that the caller
 * fills input(), calls process() and reads output(), in doubles whichever sample size the plug-in
 * runs at. Parameter changes wait in changes_ until run() passes them on with the next block, and
 * failures that end the work are thrown as ToolError(kExitPlugin).
 */
#include "tools/tamsor-render/plugin.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <elf.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/vst3/Utf16.h"
#include "host/vst3/hosting/MemoryStream.h"
#include "tools/tamsor-render/errors.h"

namespace render {

namespace {

Bytes bytesOf(const vst3host::MemoryStream& s) { return Bytes(s.bytes().begin(), s.bytes().end()); }

// A path that does not exist or cannot be examined counts as no directory; stat follows symbolic
// links, so a link to a folder counts as one.
bool isDirectory(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

#ifdef __linux__
// The system loader maps a library's segments as its headers state them and faults (SIGBUS) on a page past the end
// of a file cut short, so such a file is refused before it is loaded. Answers what is wrong, empty when nothing.
std::string damagedLibrary(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};  // the loader names the reason
  struct stat st {};
  Elf64_Ehdr header {};
  const bool haveSize = fstat(fd, &st) == 0;
  const bool haveHeader = pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  std::vector<Elf64_Phdr> segments;
  const auto size = static_cast<uint64_t>(st.st_size);
  std::string why;
  // The order of the tests matters: the header's fields mean something only once it was read whole
  // and its magic matched. Comparing e_phoff with size first keeps the subtraction from wrapping.
  // For a file of 1000 bytes with e_phoff 64, 936 bytes remain, so 20 program headers of 56 bytes
  // (1120) are refused.
  if (!haveSize || !haveHeader || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
    why = "it is not an ELF shared library";
  else if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr))
    why = "it is not a 64-bit ELF library";
  else if (header.e_phoff > size || uint64_t{header.e_phnum} * sizeof(Elf64_Phdr) > size - header.e_phoff)
    why = "its program headers lie past its end";
  if (why.empty()) {
    // The test above has bounded e_phnum by the file's size, so this allocation cannot exceed what
    // the file holds.
    segments.resize(header.e_phnum);
    const auto bytes = static_cast<ssize_t>(segments.size() * sizeof(Elf64_Phdr));
    if (pread(fd, segments.data(), static_cast<size_t>(bytes), static_cast<off_t>(header.e_phoff)) != bytes)
      why = "its program headers cannot be read";
  }
  // The file size is compared with p_filesz, not p_memsz, because a segment may rightly occupy
  // more memory than file (zero-filled data). With size 4096, a segment at offset 4000 of 200
  // bytes fails, as 200 > 96, and is reported as ending at byte 4200. Testing why first keeps the
  // earliest finding and skips headers that could not be read.
  for (const auto& p : segments)
    if (why.empty() && p.p_type != PT_NULL && (p.p_offset > size || p.p_filesz > size - p.p_offset))
      why = "it is cut short: a segment ends at byte " + std::to_string(p.p_offset + p.p_filesz) + " of its " +
            std::to_string(size);
  close(fd);
  return why;
}
#endif

}  // namespace

// Four channels map to the first-order ambisonic arrangement, which configure() uses simply as a
// four-channel input for main pair plus key. Other counts give kArrEmpty, which configure() takes
// as nothing to propose.
vst3::SpeakerArrangement arrangementFor(int channels) {
  switch (channels) {
    case 1: return vst3::kArrMono;
    case 2: return vst3::kArrStereo;
    case 4: return vst3::kArrAmbi1stOrder;
    default: return vst3::kArrEmpty;
  }
}

// Earlier folders win: the user's own, then the system's, then a vst3 folder beside the
// executable, so /opt/t/tamsor-render also looks in /opt/t/vst3. Answers an empty string when none
// holds the bundle.
std::string findDefaultBundle() {
  std::vector<std::string> dirs;
  if (const char* home = std::getenv("HOME")) dirs.push_back(std::string(home) + "/.vst3");
  dirs.push_back("/usr/lib/vst3");
  dirs.push_back("/usr/local/lib/vst3");
  char exe[4096];
  // readlink does not terminate its result, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    const std::string path(exe, static_cast<size_t>(n));
    dirs.push_back(path.substr(0, path.rfind('/')) + "/vst3");
  }
  for (const std::string& d : dirs)
    if (isDirectory(d + "/Tamsor.vst3")) return d + "/Tamsor.vst3";
  return {};
}

PluginModule::PluginModule(const std::string& bundle) : bundle_(bundle) {
#ifdef __linux__
  // A bundle folder is resolved to the library inside it, while a plain file is taken to be the
  // library itself. If no library path comes back the check is skipped and the load below reports
  // the trouble.
  const std::string library = isDirectory(bundle) ? vst3host::bundleLibraryPath(bundle) : bundle;
  if (!library.empty())
    if (const std::string why = damagedLibrary(library); !why.empty())
      throw ToolError(kExitPlugin, "cannot use bundle " + quoted(bundle) + ": its library " + quoted(library) +
                                       " is damaged: " + why);
#endif
  std::string error;
  module_ = vst3host::Module::load(bundle, error);
  if (!module_) throw ToolError(kExitPlugin, "cannot use bundle " + quoted(bundle) + ": " + printable(error));
  // A factory may list other classes too, such as edit controllers; the first one in the audio
  // effect category is kept for instantiate().
  for (const auto& c : module_->classes())
    if (c.category == vst3::kAudioEffectClass) {
      class_ = c;
      return;
    }
  module_.reset();
  throw ToolError(kExitPlugin, "bundle " + quoted(bundle) + " has no audio effect class");
}

PluginModule::~PluginModule() = default;

std::unique_ptr<PluginInstance> PluginModule::instantiate() {
  std::string error;
  // The instance receives the address of host_, a member of this object, so keep the PluginModule
  // alive as long as the instances it created.
  auto inst = vst3host::Instance::create(*module_, class_.cid, &host_, error);
  if (!inst)
    throw ToolError(kExitPlugin, "cannot create " + printable(class_.name) + " from " + quoted(bundle_) + ": " + printable(error));
  return std::make_unique<PluginInstance>(std::move(inst), bundle_);
}

PluginInstance::PluginInstance(std::unique_ptr<vst3host::Instance> instance, const std::string& bundle)
    : instance_(std::move(instance)), bundle_(bundle) {
  // The controller keeps a pointer to handler_, a member of this object; the destructor takes it
  // back.
  if (auto* c = instance_->controller()) c->setComponentHandler(&handler_);
}

PluginInstance::~PluginInstance() {
  // Processing stops first, then the handler is detached while instance_ and handler_ both still
  // exist, so the controller is not left with a pointer to a destroyed member.
  instance_->stop();
  if (auto* c = instance_->controller()) c->setComponentHandler(nullptr);
}

std::vector<Bus> PluginInstance::buses(vst3::BusDirection dir) const {
  std::vector<Bus> out;
  auto* comp = instance_->component();
  const int32_t n = comp->getBusCount(vst3::kAudio, dir);
  for (int32_t i = 0; i < n; ++i) {
    vst3::BusInfo info{};
    // A bus that gives no information is left out, so positions in the result can differ from the
    // plug-in's bus indices.
    if (comp->getBusInfo(vst3::kAudio, dir, i, info) != vst3::kResultOk) continue;
    out.push_back({vst3::toUtf8(info.name), info.channelCount, info.busType == vst3::kMain,
                   (info.flags & vst3::kBusDefaultActive) != 0});
  }
  return out;
}

bool PluginInstance::canProcess(int precision) const {
  // Anything but 64 asks about 32-bit samples, which is why configure() resolves a precision of 0
  // before relying on this answer.
  return instance_->processor()->canProcessSampleSize(precision == 64 ? vst3::kSample64 : vst3::kSample32) ==
         vst3::kResultOk;
}

std::vector<Parameter> PluginInstance::parameters() const {
  std::vector<Parameter> out;
  auto* c = instance_->controller();
  // Without a controller the list is empty, which also leaves collectOutputs() and reported() with
  // nothing to match.
  if (!c) return out;
  for (int32_t i = 0, n = c->getParameterCount(); i < n; ++i) {
    vst3::ParameterInfo info{};
    if (c->getParameterInfo(i, info) != vst3::kResultOk) continue;
    std::string units = vst3::toUtf8(info.units);
    // A lone hyphen stands for no unit and would otherwise be shown as one.
    if (units == "-") units.clear();
    out.push_back({info.id, vst3::toUtf8(info.title), units, info.stepCount, info.flags});
  }
  return out;
}

// This and the next three conversions need a controller. An id taken from parameters() implies
// one, since that list is empty without it.
double PluginInstance::normalized(vst3::ParamID id) const { return instance_->controller()->getParamNormalized(id); }

double PluginInstance::toPlain(vst3::ParamID id, double normalized) const {
  return instance_->controller()->normalizedParamToPlain(id, normalized);
}

double PluginInstance::toNormalized(vst3::ParamID id, double plain) const {
  return instance_->controller()->plainParamToNormalized(id, plain);
}

std::string PluginInstance::text(vst3::ParamID id, double normalized) const {
  char16_t s[128] = {};
  // An empty answer means the plug-in gave no text; entries() relies on that to fall back to the
  // number.
  if (instance_->controller()->getParamStringByValue(id, normalized, s) != vst3::kResultOk) return {};
  return vst3::toUtf8(s);
}

// Lists the texts of a stepped parameter; stepCount is the divisor, so it must be at least 1.
// There is one more entry than steps: a stepCount of 3 is asked at 0, 1/3, 2/3 and 1. Index k in
// the result belongs to the normalized value k / stepCount.
std::vector<std::string> PluginInstance::entries(const Parameter& p) const {
  std::vector<std::string> out;
  for (int32_t k = 0; k <= p.stepCount; ++k) {
    const double n = static_cast<double>(k) / p.stepCount;
    std::string t = text(p.id, n);
    // A value without text gets its plain number, so that the entry is not blank and the indices
    // still line up.
    if (t.empty()) {
      char s[32];
      std::snprintf(s, sizeof s, "%g", toPlain(p.id, n));
      t = s;
    }
    out.push_back(t);
  }
  return out;
}

bool PluginInstance::fromText(vst3::ParamID id, const std::string& text, double& normalized) const {
  char16_t s[128];
  vst3::toUtf16(text.c_str(), s, 128);
  // The plug-in does the parsing and writes normalized itself; use the value only when this
  // answers true.
  return instance_->controller()->getParamValueByString(id, s, normalized) == vst3::kResultOk;
}

std::vector<std::string> PluginInstance::programNames() const {
  const auto units = vst3host::queryPtr<vst3::IUnitInfo>(instance_->controller());
  if (!units) return {};
  // List 0 is asked for even when the plug-in counts no lists. The first list that can be read is
  // the one returned.
  const int32_t lists = std::max(units->getProgramListCount(), 1);
  for (int32_t l = 0; l < lists; ++l) {
    vst3::ProgramListInfo info{};
    if (units->getProgramListInfo(l, info) != vst3::kResultOk) continue;
    std::vector<std::string> names;
    for (int32_t p = 0; p < info.programCount; ++p) {
      char16_t name[128] = {};
      // A name that cannot be read stays as an empty string, so a position in the result remains
      // the program's index.
      names.push_back(units->getProgramName(info.id, p, name) == vst3::kResultOk ? vst3::toUtf8(name) : "");
    }
    return names;
  }
  return {};
}

Bytes PluginInstance::componentState() const {
  vst3host::MemoryStream s;
  // Empty bytes can mean a refusal as well as a state with nothing in it.
  return instance_->component()->getState(&s) == vst3::kResultOk ? bytesOf(s) : Bytes{};
}

Bytes PluginInstance::controllerState() const {
  vst3host::MemoryStream s;
  auto* c = instance_->controller();
  return c && c->getControllerState(&s) == vst3::kResultOk ? bytesOf(s) : Bytes{};
}

bool PluginInstance::setComponentState(const Bytes& bytes) {
  vst3host::MemoryStream s(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  const bool ok = instance_->component()->setState(&s) == vst3::kResultOk;
  // A separate controller does not see what the component was given, so it gets the same bytes to
  // keep its parameter values in step. A fresh stream is used because the component has already
  // read from the first. The controller's answer does not affect the result.
  if (ok && !instance_->singleComponent() && instance_->controller()) {
    vst3host::MemoryStream again(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    instance_->controller()->setComponentState(&again);
  }
  return ok;
}

bool PluginInstance::setControllerState(const Bytes& bytes) {
  vst3host::MemoryStream s(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  auto* c = instance_->controller();
  return c && c->setControllerState(&s) == vst3::kResultOk;
}

// The steps depend on each other: bus arrangements are negotiated before processing starts, and
// the buffers come last because their sizes follow from what the plug-in settled on.
void PluginInstance::configure(const Layout& layout) {
  layout_ = layout;
  const std::string who = quoted(bundle_);
  if (layout_.precision == 0) layout_.precision = canProcess(64) ? 64 : 32;
  if (!canProcess(layout_.precision))
    throw ToolError(kExitPlugin, "the plug-in in " + who + " cannot process " + std::to_string(layout_.precision) +
                                     "-bit samples; use --precision " + (layout_.precision == 64 ? "32" : "64"));

  auto* proc = instance_->processor();
  auto* comp = instance_->component();
  const int32_t nIn = comp->getBusCount(vst3::kAudio, vst3::kInput);
  const int32_t nOut = comp->getBusCount(vst3::kAudio, vst3::kOutput);
  if (nIn < 1 || nOut < 1) throw ToolError(kExitPlugin, "the plug-in in " + who + " has no audio input or output");
  // setBusArrangements takes the whole set of buses, so the current arrangements are fetched first
  // and the proposals replace just bus 0 in each direction.
  std::vector<vst3::SpeakerArrangement> ins(static_cast<size_t>(nIn)), outs(static_cast<size_t>(nOut));
  for (int32_t i = 0; i < nIn; ++i) proc->getBusArrangement(vst3::kInput, i, ins[static_cast<size_t>(i)]);
  for (int32_t i = 0; i < nOut; ++i) proc->getBusArrangement(vst3::kOutput, i, outs[static_cast<size_t>(i)]);

  // A key needs the 4-channel input; a mono file may also go in as both channels of a stereo effect.
  const int main = layout_.mainChannels;
  std::vector<std::pair<int, int>> proposals;
  if (layout_.key) proposals = {{4, 2}};
  else if (main == 1) proposals = {{1, 1}, {2, 2}};
  else proposals = {{main, main}};
  // Proposals are tried in order until one is accepted. Running out of them is no error yet, as
  // the plug-in's existing arrangement may already fit.
  for (const auto& [pin, pout] : proposals) {
    ins[0] = arrangementFor(pin);
    outs[0] = arrangementFor(pout);
    if (ins[0] && outs[0] &&
        proc->setBusArrangements(ins.data(), nIn, outs.data(), nOut) == vst3::kResultOk)
      break;
  }
  // Read back what is really in force, since ins and outs may still hold a refused proposal. For a
  // mono file and a stereo-only effect, {1, 1} is refused, {2, 2} is accepted and inChannels_
  // becomes 2, which the check below allows.
  for (int32_t i = 0; i < nIn; ++i) proc->getBusArrangement(vst3::kInput, i, ins[static_cast<size_t>(i)]);
  for (int32_t i = 0; i < nOut; ++i) proc->getBusArrangement(vst3::kOutput, i, outs[static_cast<size_t>(i)]);
  inChannels_ = vst3::speakerCount(ins[0]);
  outChannels_ = vst3::speakerCount(outs[0]);
  if (layout_.key && inChannels_ < 4)
    throw ToolError(kExitPlugin, "the plug-in in " + who + " takes no side-chain on input channels 3 and 4 (its input has " +
                                     std::to_string(inChannels_) + " channels)");
  if (!layout_.key && inChannels_ != main && !(main == 1 && inChannels_ == 2))
    throw ToolError(kExitPlugin, "the plug-in in " + who + " does not take " + std::to_string(main) +
                                     "-channel input (its input has " + std::to_string(inChannels_) + " channels)");
  if (outChannels_ < 1) throw ToolError(kExitPlugin, "the plug-in in " + who + " has no output channels");

  // Bus 0 in each direction carries the files even when the plug-in does not ask for it.
  instance_->activateDefaultBuses();
  comp->activateBus(vst3::kAudio, vst3::kInput, 0, 1);
  comp->activateBus(vst3::kAudio, vst3::kOutput, 0, 1);

  const vst3::ProcessSetup setup{vst3::kOffline, layout_.precision == 64 ? vst3::kSample64 : vst3::kSample32,
                                 layout_.maxBlock, static_cast<double>(layout_.rate)};
  if (instance_->start(setup) != vst3::kResultOk)
    throw ToolError(kExitPlugin, "the plug-in in " + who + " refused to process at " + std::to_string(layout_.rate) +
                                     " Hz in blocks of " + std::to_string(layout_.maxBlock));

  // Buffers cover all buses, not just bus 0, because process() passes the full bus count and the
  // plug-in may touch the others.
  std::vector<int32_t> inCounts, outCounts;
  for (auto a : ins) inCounts.push_back(vst3::speakerCount(a));
  for (auto a : outs) outCounts.push_back(vst3::speakerCount(a));
  if (layout_.precision == 64) {
    in64_ = std::make_unique<vst3host::AudioBuses<double>>(inCounts, layout_.maxBlock);
    out64_ = std::make_unique<vst3host::AudioBuses<double>>(outCounts, layout_.maxBlock);
  } else {
    in32_ = std::make_unique<vst3host::AudioBuses<float>>(inCounts, layout_.maxBlock);
    out32_ = std::make_unique<vst3host::AudioBuses<float>>(outCounts, layout_.maxBlock);
    // At 32 bits the caller still works in doubles: these arrays hold its samples, and process()
    // converts between them and the float buses.
    stageIn_.assign(static_cast<size_t>(inChannels_), std::vector<double>(static_cast<size_t>(layout_.maxBlock)));
    stageOut_.assign(static_cast<size_t>(outChannels_), std::vector<double>(static_cast<size_t>(layout_.maxBlock)));
  }
}

uint32_t PluginInstance::latency() const { return instance_->processor()->getLatencySamples(); }

// Valid after configure(), for channels below inChannels_ and up to maxBlock samples. At 64 bits
// this is the buffer the plug-in reads; at 32 bits it is the staging array that process()
// converts.
double* PluginInstance::input(int channel) {
  return in64_ ? in64_->channel(0, channel) : stageIn_[static_cast<size_t>(channel)].data();
}

const double* PluginInstance::output(int channel) const {
  return out64_ ? out64_->channel(0, channel) : stageOut_[static_cast<size_t>(channel)].data();
}

void PluginInstance::queueChange(vst3::ParamID id, double normalized) {
  // The controller shows the new value at once, while the processor receives it with the next call
  // of run().
  if (auto* c = instance_->controller()) c->setParamNormalized(id, normalized);
  // When the queue takes no more, flush() delivers and empties it, and the change is added again.
  // This can therefore call the plug-in's process, so configure() must have come first.
  if (!changes_.add(id, normalized)) {
    flush();
    changes_.add(id, normalized);
  }
}

// Shared end of process() and flush(): the caller sets up the buffers, and this adds the parameter
// queues and gathers what the plug-in reports back.
void PluginInstance::run(vst3::ProcessData& data) {
  data.processMode = vst3::kOffline;
  data.symbolicSampleSize = layout_.precision == 64 ? vst3::kSample64 : vst3::kSample32;
  data.inputParameterChanges = &changes_;
  data.outputParameterChanges = outputChanges_.get();
  const vst3::tresult r = instance_->processor()->process(data);
  // Emptied before the result is examined, so changes are handed over once even if the block
  // fails.
  changes_.clear();
  if (outputChanges_) {
    for (int32_t i = 0; i < outputChanges_->getParameterCount(); ++i) {
      vst3::IParamValueQueue* queue = outputChanges_->getParameterData(i);
      const vst3::ParamID id = queue->getParameterId();
      // Matches against the read-only parameters chosen by collectOutputs(). Points of 0.2, 0.7
      // and 0.4 in one block raise largest to 0.7 if it was lower and leave last at 0.4.
      for (Collected& c : collected_) {
        if (c.id != id) continue;
        for (int32_t p = 0; p < queue->getPointCount(); ++p) {
          int32_t offset = 0;
          vst3::ParamValue v = 0;
          if (queue->getPoint(p, offset, v) != vst3::kResultOk) continue;
          c.largest = std::max(c.largest, v);
          c.last = v;
        }
      }
    }
    // Without this, the points of this block would be counted again after the next.
    outputChanges_->clear();
  }
  if (r != vst3::kResultOk) throw ToolError(kExitPlugin, "the plug-in in " + quoted(bundle_) + " failed to process a block");
}

// Call this before the rendering whose outputs are wanted: until then outputChanges_ is null and
// run() collects nothing. Calling it again starts the collection afresh.
void PluginInstance::collectOutputs() {
  collected_.clear();
  for (const Parameter& p : parameters())
    if (p.flags & vst3::kParamIsReadOnly) collected_.push_back({p.id});
  outputChanges_ = std::make_unique<vst3host::ParameterChanges>();
}

std::vector<PluginInstance::Reported> PluginInstance::reported() const {
  std::vector<Reported> r;
  for (const Parameter& p : parameters())
    for (const Collected& c : collected_)
      if (c.id == p.id && c.largest >= 0.0) r.push_back({p, c.largest, c.last});
  return r;
}

void PluginInstance::flush() {
  // The zeroed data means no samples and no buses, the form in which VST 3 lets a host deliver
  // parameter changes without audio.
  vst3::ProcessData data{};
  run(data);
}

// frames must not exceed the maxBlock given to configure(), which is the size of the buffers.
void PluginInstance::process(int frames) {
  vst3::ProcessData data{};
  data.numSamples = frames;
  // At 64 bits the plug-in works directly on the buffers that input() and output() expose, so
  // nothing is copied.
  if (in64_) {
    data.numInputs = in64_->count();
    data.numOutputs = out64_->count();
    data.inputs = in64_->data();
    data.outputs = out64_->data();
    run(data);
    return;
  }
  for (int c = 0; c < inChannels_; ++c) {
    const double* from = stageIn_[static_cast<size_t>(c)].data();
    float* to = in32_->channel(0, c);
    for (int i = 0; i < frames; ++i) to[i] = static_cast<float>(from[i]);
  }
  data.numInputs = in32_->count();
  data.numOutputs = out32_->count();
  data.inputs = in32_->data();
  data.outputs = out32_->data();
  run(data);
  // Reached only if run() did not throw; after a failed block stageOut_ still holds the previous
  // output.
  for (int c = 0; c < outChannels_; ++c) {
    const float* from = out32_->channel(0, c);
    double* to = stageOut_[static_cast<size_t>(c)].data();
    for (int i = 0; i < frames; ++i) to[i] = from[i];
  }
}

}  // namespace render
