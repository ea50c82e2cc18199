// Loading the module, the factory and class information, the object's interfaces and references, and the
// vtable layout of our own ABI declarations.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <fstream>

#include "TestHost.h"
#include "support/ThreadCount.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace vst3test {
namespace {

using vst3host::Module;

#ifdef _WIN32
// Looked for as a substring of libraryPath(), so the directory in front of the bundle does not
// matter. The forward slashes count: the path must come back with them on Windows too.
constexpr const char* kLibraryInBundle = "Tamsor.vst3/Contents/x86_64-win/Tamsor.vst3";
// Part of the error expected for NOT_A_MODULE. It differs by platform because the loader names the
// entry point it missed: GetPluginFactory here, ModuleEntry on Linux.
constexpr const char* kNoEntryPoint = "not a VST 3 module (no GetPluginFactory)";
// The class id in the COM byte order.
const unsigned char kCidBytes[16] = {0x0D, 0xE7, 0xAE, 0xF2, 0xDE, 0x00, 0x4E, 0x4F,
                                     0x51, 0x76, 0x6F, 0x74, 0x69, 0x64, 0x72, 0x79};

// Makes a new directory, starting with the process id as the number in its name and counting up
// while that name is taken. Any other failure ends the loop with the temporary directory itself.
// GetTempPathA ends its result with a backslash, so the name is appended directly.
std::string TempDir() {
  char base[MAX_PATH + 1] = {};
  GetTempPathA(MAX_PATH, base);
  for (unsigned n = GetCurrentProcessId();; ++n) {
    const std::string dir = std::string(base) + "vst3test" + std::to_string(n);
    if (CreateDirectoryA(dir.c_str(), nullptr)) return dir;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return base;
  }
}
// These three give the Win32 calls the POSIX names and return values (0 or -1, null for no
// symbol), so the tests below need no platform branches. The mode argument is ignored.
int mkdir(const char* path, int) { return CreateDirectoryA(path, nullptr) ? 0 : -1; }
int rmdir(const char* path) { return RemoveDirectoryA(path) ? 0 : -1; }
void* dlsym(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
#else
constexpr const char* kLibraryInBundle = "Tamsor.vst3/Contents/x86_64-linux/Tamsor.so";
constexpr const char* kNoEntryPoint = "not a VST 3 module (no ModuleEntry)";
// The same id as in the Windows branch in another byte order: the first four bytes are reversed,
// the next two pairs are swapped, and the last eight are equal.
const unsigned char kCidBytes[16] = {0xF2, 0xAE, 0xE7, 0x0D, 0x00, 0xDE, 0x4F, 0x4E,
                                     0x51, 0x76, 0x6F, 0x74, 0x69, 0x64, 0x72, 0x79};

std::string TempDir() {
  // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
  // pointer to a literal. The returned std::string copies the name before the array goes out of
  // scope.
  char tmpl[] = "/tmp/vst3testXXXXXX";
  const char* dir = mkdtemp(tmpl);
  return dir ? dir : "/tmp";
}
#endif

TEST(ModuleLoading, LoadsTheBundleAndRefusesWhatIsNotAModule) {
  std::string error;
  auto module = Module::load(TAMSOR_BUNDLE, error);
  ASSERT_TRUE(module) << error;
  EXPECT_NE(module->libraryPath().find(kLibraryInBundle), std::string::npos) << module->libraryPath();
  module.reset();

  const std::string tmp = TempDir();
  const std::string emptyBundle = tmp + "/Empty.vst3";
  const std::string textFile = tmp + "/Text.so";
  ASSERT_EQ(mkdir(emptyBundle.c_str(), 0755), 0);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the loader opens it.
  std::ofstream(textFile) << "not a shared object\n";

  // In order: a path that does not exist, a directory without the .vst3 ending, a bundle directory
  // with nothing in it, a file the system's loader rejects, and a real library without the entry
  // point. Each must be told apart by its message.
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {tmp + "/missing.vst3", "no such bundle or file"},
      {tmp, "not a .vst3 bundle"},
      {emptyBundle, "bundle has no library"},
      {textFile, "cannot be loaded"},
      {NOT_A_MODULE, kNoEntryPoint},
  };
  for (const auto& c : cases) {
    // Without this, a message left by the previous case could satisfy the search below.
    error.clear();
    EXPECT_FALSE(Module::load(c.path, error)) << c.path;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
  }
  // The contents go first, since rmdir removes only empty directories.
  std::remove(textFile.c_str());
  rmdir(emptyBundle.c_str());
  rmdir(tmp.c_str());
}

// A host that never releases an instance must still be able to unload the module: no thread may run the
// module's code once ModuleExit has returned, not even the leaked instance's gain-table workers, which
// preset 0 has just set rebuilding.
TEST(ModuleLoading, UnloadWithALeakedInstanceLeavesNoThreadBehind) {
  // Counted before the module is loaded, so that threads started by loading it or by the instance
  // show up as a difference.
  const int before = thread_count();
  std::string error;
  auto module = Module::load(TAMSOR_BUNDLE, error);
  ASSERT_TRUE(module) << error;
  vst3host::HostApplication host;
#ifdef __SANITIZE_ADDRESS__
  // The leak is deliberate; allocations made until the matching enable call are left out of
  // LeakSanitizer's report.
  __lsan_disable();
#endif
  // release() gives up ownership, so the wrapper's destructor never runs and nothing shuts the
  // instance down before the module is unloaded.
  auto leaked = vst3host::Instance::create(*module, kTamsorCid, &host, error).release();
#ifdef __SANITIZE_ADDRESS__
  __lsan_enable();
#endif
  ASSERT_TRUE(leaked) << error;
  // Shows that there are threads to stop; otherwise the last check could pass without testing
  // anything.
  EXPECT_GT(thread_count(), before);
  // From here on the leaked pointer must not be used, since the code behind it is unloaded.
  module.reset();
  EXPECT_EQ(thread_count_settling_at(before), before);
}

// Loads the module afresh for each test and creates no instance, so the reference counts seen here
// come only from the module and the test itself.
class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module = Module::load(TAMSOR_BUNDLE, error);
    // A fatal failure in SetUp keeps the test body from running, so factory() never dereferences a
    // null module.
    ASSERT_TRUE(module) << error;
  }
  // A borrowed pointer: the module holds the reference, and callers must not release it.
  IPluginFactory* factory() { return module->factory(); }
  std::string error;
  std::unique_ptr<Module> module;
};

// Reads the same class through all three generations of the factory interface. A host may use any
// of them, so id, category, name and versions have to agree wherever a record carries them.
TEST_F(FactoryTest, DescribesTheOneClass) {
  PFactoryInfo fi{};
  ASSERT_EQ(factory()->getFactoryInfo(&fi), kResultOk);
  EXPECT_EQ(fi.flags, kFactoryUnicode);
  EXPECT_STREQ(fi.vendor, "Tamsor");
  ASSERT_EQ(factory()->countClasses(), 1);

  PClassInfo ci{};
  ASSERT_EQ(factory()->getClassInfo(0, &ci), kResultOk);
  EXPECT_EQ(std::memcmp(ci.cid, kCidBytes, 16), 0);
  EXPECT_EQ(ci.cardinality, 0x7FFFFFFF);
  EXPECT_STREQ(ci.category, "Audio Module Class");
  EXPECT_STREQ(ci.name, "Tamsor");

  auto f2 = vst3host::queryPtr<IPluginFactory2>(factory());
  ASSERT_TRUE(f2);
  PClassInfo2 c2{};
  ASSERT_EQ(f2->getClassInfo2(0, &c2), kResultOk);
  EXPECT_EQ(std::memcmp(c2.cid, kCidBytes, 16), 0);
  EXPECT_EQ(c2.classFlags, 2u);
  EXPECT_STREQ(c2.subCategories, "Fx|Dynamics");
  // The class record leaves the vendor empty; only the factory record above carries the name.
  EXPECT_STREQ(c2.vendor, "");
  EXPECT_STREQ(c2.version, "2.0.0");
  EXPECT_STREQ(c2.sdkVersion, "VST 3.6.0");
  EXPECT_STREQ(c2.name, "Tamsor");

  auto f3 = vst3host::queryPtr<IPluginFactory3>(factory());
  ASSERT_TRUE(f3);
  PClassInfoW cw{};
  ASSERT_EQ(f3->getClassInfoUnicode(0, &cw), kResultOk);
  EXPECT_EQ(std::memcmp(cw.cid, kCidBytes, 16), 0);
  EXPECT_EQ(cw.cardinality, 0x7FFFFFFF);
  EXPECT_STREQ(cw.category, "Audio Module Class");
  EXPECT_EQ(toUtf8(cw.name, 64), "Tamsor");
  EXPECT_EQ(cw.classFlags, 2u);
  EXPECT_STREQ(cw.subCategories, "Fx|Dynamics");
  EXPECT_EQ(toUtf8(cw.vendor, 64), "");
  EXPECT_EQ(toUtf8(cw.version, 64), "2.0.0");
  EXPECT_EQ(toUtf8(cw.sdkVersion, 64), "VST 3.6.0");

  // With one class, 0 is the only valid index. One past the end and a negative index are both
  // refused.
  EXPECT_EQ(factory()->getClassInfo(1, &ci), kInvalidArgument);
  EXPECT_EQ(f2->getClassInfo2(-1, &c2), kInvalidArgument);
  EXPECT_EQ(f3->getClassInfoUnicode(1, &cw), kInvalidArgument);
}

TEST_F(FactoryTest, GetPluginFactoryHandsOutOneSharedFactory) {
  auto get = reinterpret_cast<IPluginFactory* (*)()>(dlsym(module->handle(), "GetPluginFactory"));
  ASSERT_NE(get, nullptr);
  // The call adds a reference for its caller: the count goes from 1 to 2, and the release below
  // brings it back to 1.
  IPluginFactory* again = get();
  EXPECT_EQ(again, factory());
  EXPECT_EQ(again->release(), 1u);  // the module's own reference remains
}

TEST_F(FactoryTest, CreatesOnlyItsClassAndOfferedInterfaces) {
  // A non-null start value, so the check for null proves that a refused creation clears the
  // pointer. It is set again before the second refusal because the first has already cleared it.
  void* obj = reinterpret_cast<void*>(1);
  // The class id's bytes in the other platform's order, read as words.
  const Uid otherCid = makeUid(0x0DE7AEF2, 0xDE004E4F, 0x51766F74, 0x69647279);
  EXPECT_EQ(factory()->createInstance(otherCid.bytes, IComponent::iid.bytes, &obj), kNoInterface);
  EXPECT_EQ(obj, nullptr);
  obj = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory()->createInstance(kTamsorCid.bytes, IConnectionPoint::iid.bytes, &obj), kNoInterface);
  EXPECT_EQ(obj, nullptr);
  // With nowhere to store the result the call reports a bad argument, although class and interface
  // are both valid.
  EXPECT_EQ(factory()->createInstance(kTamsorCid.bytes, IComponent::iid.bytes, nullptr), kInvalidArgument);

  for (const Uid* iid : {&FUnknown::iid, &IComponent::iid, &IAudioProcessor::iid, &IEditController::iid}) {
    ASSERT_EQ(factory()->createInstance(kTamsorCid.bytes, iid->bytes, &obj), kResultOk);
    ASSERT_NE(obj, nullptr);
    // The cast from void* works for all four because each interface begins with FUnknown's slots.
    // A count of 0 means that this reference was the only one.
    EXPECT_EQ(static_cast<FUnknown*>(obj)->release(), 0u);  // the factory gave up its creation reference
  }
}

// Adds nothing to HostTest; it only gives these tests a suite name of their own.
class ObjectTest : public HostTest {};

TEST_F(ObjectTest, AnswersItsInterfacesOnOneReferenceCount) {
  const Uid* offered[] = {&FUnknown::iid,       &IPluginBase::iid,      &IComponent::iid, &IAudioProcessor::iid,
                          &IEditController::iid, &IEditController2::iid, &IUnitInfo::iid};
  for (const Uid* iid : offered) {
    void* obj = nullptr;
    // The fixture's three pointers hold three references. The query makes it four, and the release
    // below must report three again, whichever interface was asked for.
    EXPECT_EQ(comp()->queryInterface(iid->bytes, &obj), kResultOk);
    ASSERT_NE(obj, nullptr);
    // One count for every interface: this reference and the fixture's.
    EXPECT_EQ(static_cast<FUnknown*>(obj)->release(), 3u);  // component, processor, controller pointers held
  }
  // Interfaces the object does not have, asked for through the controller pointer. The preset
  // value shows that a refusal also clears the result.
  for (const Uid* iid : {&IConnectionPoint::iid, &IPlugView::iid, &IPluginFactory::iid}) {
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(ctl()->queryInterface(iid->bytes, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
  }

  // FUnknown is reached along one path, whichever interface is asked.
  auto a = vst3host::queryPtr<FUnknown>(comp());
  // An object that implements several interfaces contains several FUnknown bases at different
  // addresses. Hosts compare FUnknown pointers to tell whether two interfaces belong to one
  // object, so every query has to return the same one.
  auto b = vst3host::queryPtr<FUnknown>(ctl());
  auto c = vst3host::queryPtr<FUnknown>(vst3host::queryPtr<IUnitInfo>(proc()));
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.get(), c.get());
  // IPluginBase is likewise a base of both the component and the controller, so it needs one fixed
  // path too.
  EXPECT_EQ(vst3host::queryPtr<IPluginBase>(ctl()).get(), vst3host::queryPtr<IPluginBase>(comp()).get());
}

// The host context is not kept (nothing of the instance asks it anything); the handler is, until terminate.
TEST_F(ObjectTest, GivesBackHostReferencesAtTerminate) {
  EXPECT_EQ(host.refCount(), 1u);
  // One reference is the handler's own, the other is held by the instance.
  EXPECT_EQ(handler.refCount(), 2u);
  plug.reset();
  EXPECT_EQ(host.refCount(), 1u);
  EXPECT_EQ(handler.refCount(), 1u);
}

TEST_F(ObjectTest, SecondInitializeIsRefusedButRestoresPresetZero) {
  // Both values are moved away from preset 0 first, so that the refused call's reset can be seen:
  // middle/side goes from 1 back to 0, the threshold from 0.25 back to 1.
  ASSERT_EQ(ctl()->setParamNormalized(kMiddleSide, 1.0), kResultOk);
  ASSERT_EQ(ctl()->setParamNormalized(kThreshold1, 0.25), kResultOk);
  EXPECT_EQ(comp()->initialize(&host), kResultFalse);
  EXPECT_EQ(ctl()->getParamNormalized(kMiddleSide), 0.0);
  EXPECT_EQ(ctl()->getParamNormalized(kThreshold1), 1.0);
  EXPECT_EQ(host.refCount(), 1u);
}

// initialize applies preset 0, whose Dry/Wet (0) is not the reported default (1). The host is asked to read the
// values again at the first activation with a handler, never earlier (hosts that list the parameters after
// setComponentHandler ignore a request made there), and once per initialize.
TEST_F(ObjectTest, FirstActivationAsksTheHostToReadTheValues) {
  // Compared as a whole list, so a second request or any other event fails the test as well.
  const std::vector<vst3host::EditEvent> restart = {{vst3host::EditEvent::kRestart, 0, 0.0, kParamValuesChanged}};
  EXPECT_TRUE(handler.events().empty());  // after initialize and setComponentHandler
  plug->activateDefaultBuses();
  ProcessSetup setup{kRealtime, kSample64, 256, 44100.0};
  ASSERT_EQ(proc()->setupProcessing(setup), kResultOk);
  EXPECT_TRUE(handler.events().empty());
  ASSERT_EQ(comp()->setActive(1), kResultOk);
  EXPECT_EQ(handler.events(), restart);
  EXPECT_EQ(ctl()->getParamNormalized(kDryWet), 0.0);  // what the host then reads
  // Further activations of the same instance must leave the list as it was.
  ASSERT_EQ(comp()->setActive(0), kResultOk);
  ASSERT_EQ(comp()->setActive(1), kResultOk);
  ASSERT_EQ(comp()->setActive(0), kResultOk);
  EXPECT_EQ(handler.events(), restart);

  // Activated before any handler is set: the request waits for the first activation with one.
  plug = vst3host::Instance::create(*module, kTamsorCid, &host, error);
  ASSERT_TRUE(plug) << error;
  ASSERT_EQ(comp()->setActive(1), kResultOk);
  ASSERT_EQ(comp()->setActive(0), kResultOk);
  vst3host::ComponentHandler late;
  ASSERT_EQ(ctl()->setComponentHandler(&late), kResultOk);
  EXPECT_TRUE(late.events().empty());
  ASSERT_EQ(comp()->setActive(1), kResultOk);
  EXPECT_EQ(late.events(), restart);
  ASSERT_EQ(comp()->setActive(0), kResultOk);
  // The handler is a local, while the fixture's instance would live on past the end of this body.
  // The instance has to let go of the handler before it is destroyed.
  plug.reset();
}

// One object is both component and controller, so the calls meant for a separate pair are refused.
// The state goes through the controller's setControllerState and getControllerState instead.
TEST_F(ObjectTest, ComponentSideCallsAreNotImplemented) {
  vst3host::MemoryStream s;
  char cid[16];
  RoutingInfo in{}, out{};
  EXPECT_EQ(comp()->getState(&s), kNotImplemented);
  EXPECT_EQ(comp()->setState(&s), kNotImplemented);
  EXPECT_EQ(ctl()->setComponentState(&s), kNotImplemented);
  EXPECT_EQ(comp()->getControllerClassId(cid), kNotImplemented);
  EXPECT_EQ(comp()->setIoMode(kIoSimple), kNotImplemented);
  EXPECT_EQ(comp()->getRoutingInfo(in, out), kNotImplemented);
  // The refused getState must not have written anything before it returned.
  EXPECT_TRUE(s.bytes().empty());

  auto c2 = vst3host::queryPtr<IEditController2>(ctl());
  ASSERT_TRUE(c2);
  EXPECT_EQ(c2->setKnobMode(kLinearMode), kResultOk);
  EXPECT_EQ(c2->openHelp(1), kResultFalse);
  EXPECT_EQ(c2->openAboutBox(0), kResultFalse);
  EXPECT_EQ(proc()->getLatencySamples(), 0u);
  EXPECT_EQ(proc()->getTailSamples(), 0u);
  EXPECT_EQ(proc()->canProcessSampleSize(kSample32), kResultTrue);
  EXPECT_EQ(proc()->canProcessSampleSize(kSample64), kResultTrue);
  EXPECT_EQ(proc()->canProcessSampleSize(2), kResultFalse);
}

// Slot of a virtual member function in the Itanium C++ ABI: the pointer holds 1 + the vtable byte offset.
template <class M>
long Slot(M pmf) {
  // A member pointer cannot be cast to an integer, so its bytes are copied into a struct of the
  // same layout. The assertion below stops the build where the sizes differ.
  struct Rep {
    uintptr_t ptr;
    ptrdiff_t adj;
  } r;
  static_assert(sizeof(M) == sizeof(Rep), "Itanium member-function pointer");
  std::memcpy(&r, &pmf, sizeof r);
  // With 8-byte pointers, the third virtual function has byte offset 16 and is stored as 17,
  // giving (17 - 1) / 8 = 2. A non-virtual function holds its even code address and gives -1,
  // which matches no expected slot.
  return (r.ptr & 1) ? static_cast<long>((r.ptr - 1) / sizeof(void*)) : -1;
}

// The other side calls methods by position, so a method added, removed or moved in our
// declarations would make calls land in the wrong function. Derived interfaces continue their
// base's numbering: FUnknown takes 0 to 2, IPluginBase 3 and 4, and IComponent starts at 5.
TEST(AbiLayout, MethodsSitInThePublishedSlots) {
  const struct {
    long slot, expected;
    const char* name;
  } slots[] = {
#define SLOT(I, m, n) {Slot(&I::m), n, #I "::" #m}
      SLOT(FUnknown, queryInterface, 0), SLOT(FUnknown, release, 2),
      SLOT(IPluginFactory, getFactoryInfo, 3), SLOT(IPluginFactory, createInstance, 6),
      SLOT(IPluginFactory2, getClassInfo2, 7), SLOT(IPluginFactory3, getClassInfoUnicode, 8),
      SLOT(IPluginFactory3, setHostContext, 9),
      SLOT(IPluginBase, initialize, 3), SLOT(IPluginBase, terminate, 4),
      SLOT(IComponent, getControllerClassId, 5), SLOT(IComponent, getBusInfo, 8), SLOT(IComponent, activateBus, 10),
      SLOT(IComponent, setState, 12), SLOT(IComponent, getState, 13),
      SLOT(IEditController, setComponentState, 5), SLOT(IEditController, setControllerState, 6),
      SLOT(IEditController, getControllerState, 7), SLOT(IEditController, getParameterInfo, 9),
      SLOT(IEditController, normalizedParamToPlain, 12), SLOT(IEditController, setParamNormalized, 15),
      SLOT(IEditController, createView, 17),
      SLOT(IAudioProcessor, setBusArrangements, 3), SLOT(IAudioProcessor, getLatencySamples, 6),
      SLOT(IAudioProcessor, setupProcessing, 7), SLOT(IAudioProcessor, process, 9),
      SLOT(IAudioProcessor, getTailSamples, 10),
      SLOT(IEditController2, setKnobMode, 3), SLOT(IEditController2, openAboutBox, 5),
      SLOT(IUnitInfo, getUnitCount, 3), SLOT(IUnitInfo, getProgramName, 7), SLOT(IUnitInfo, getSelectedUnit, 11),
      SLOT(IUnitInfo, setUnitProgramData, 14),
      SLOT(IPlugView, isPlatformTypeSupported, 3), SLOT(IPlugView, getSize, 9), SLOT(IPlugView, setFrame, 12),
      SLOT(IPlugView, checkSizeConstraint, 14), SLOT(IPlugFrame, resizeView, 3),
      SLOT(IComponentHandler, beginEdit, 3), SLOT(IComponentHandler, restartComponent, 6),
      SLOT(IComponentHandler2, finishGroupEdit, 6), SLOT(IComponentHandler3, createContextMenu, 3),
      SLOT(IContextMenu, popup, 7), SLOT(IContextMenuTarget, executeMenuItem, 3),
      SLOT(IBStream, read, 3), SLOT(IBStream, tell, 6),
      SLOT(IParameterChanges, addParameterData, 5), SLOT(IParamValueQueue, getParameterId, 3),
      SLOT(IParamValueQueue, addPoint, 6), SLOT(IHostApplication, createInstance, 4),
      SLOT(IConnectionPoint, notify, 5), SLOT(IRunLoop, unregisterTimer, 6), SLOT(IEventHandler, onFDIsSet, 3),
      SLOT(ITimerHandler, onTimer, 3),
#undef SLOT
  };
  // A non-fatal check, so one run lists every misplaced method; one that moved usually shifts
  // those after it.
  for (const auto& s : slots) EXPECT_EQ(s.slot, s.expected) << s.name;
}

}  // namespace
}  // namespace vst3test
