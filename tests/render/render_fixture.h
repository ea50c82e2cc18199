// A scratch folder per test, audio files in it, and runs of the built tamsor-render.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace render::test {

struct ToolRun {
  int exitCode;
  std::string out;  // stdout
  std::string err;  // stderr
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
  // Runs the tool with `args` (the bundle is added first), stdin closed.
  ToolRun tool(const std::vector<std::string>& args) const;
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
