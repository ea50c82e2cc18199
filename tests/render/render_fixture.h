// A scratch folder per test, audio files in it, and runs of the built tamsor-render.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace render::test {

struct ToolRun {
  int exitCode;
  std::string out;  // stdout
  std::string err;  // stderr
};

// How a run of the tool is started.
struct Spawn {
  std::string stdoutTo;         // empty: captured into ToolRun::out; "-": closed; otherwise a file opened for writing
  bool otherUser = false;       // as user nobody when the test runs as root (so folder permissions hold)
  long fileSizeLimit = 0;       // bytes per file written; 0: none
  int signal = 0;               // sent once the hidden temporary file of `signalFile` holds `signalAtBytes`
  std::string signalFile;       // the target whose temporary file is watched, a name in the scratch folder
  long signalAtBytes = 1;
  std::string signalFolder;     // where that temporary file is; empty: the scratch folder
  std::function<void()> beforeSignal;  // done just before the signal is sent
  std::string stdinFrom;        // a file fed to standard input through a pipe; empty: /dev/null
  std::vector<std::string> env; // "NAME=VALUE" added to the environment
  long openFiles = 0;           // descriptor limit; 0: none
  long addressSpace = 0;        // bytes of address space; 0: none
  // A read-only file system mounted over this folder of the scratch folder (in a mount namespace of the run's
  // own), holding a writable-looking file "out.wav".
  std::string readOnlyFolder;
  // Called with the running tool's id; the tool is then given 20 s to end before it is killed.
  std::function<void(pid_t)> whileRunning;
};

struct Audio {
  int rate = 48000;
  int channels = 2;
  std::vector<double> samples;  // interleaved
  int64_t frames() const { return static_cast<int64_t>(samples.size()) / channels; }
  double sample(int64_t frame, int channel) const { return samples[static_cast<size_t>(frame * channels + channel)]; }
};

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Runs the tool with `args` (the built bundle is added first unless they name one), stdin from /dev/null.
  ToolRun tool(const std::vector<std::string>& args, const Spawn& how = {}) const;
  // Files in the scratch folder, for checks that nothing was left behind.
  std::vector<std::string> files() const;

  // `format`: a libsndfile major | subformat; WAV float by default.
  void write(const std::string& name, const Audio& audio, int format = 0) const;
  Audio read(const std::string& name) const;

  // A seeded noise-and-tone signal at about -12 dB.
  static Audio signal(int channels, double seconds, int rate = 48000, uint32_t seed = 1);
  // A steady sine of the given mean-square level in dB.
  static Audio tone(int channels, double seconds, double levelDb, int rate = 48000);

  std::string dir_;
};

// Mean-square level in dB of frames [from, to) of one channel.
double levelDb(const Audio& a, int channel, int64_t from, int64_t to);

}  // namespace render::test
