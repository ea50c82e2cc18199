// lv2apply, a host we do not control, renders a file through the bundle.
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Lv2Host.h"
#include "Reference.h"

namespace lv2test {
namespace {

bool WriteWav(const std::string& path, const Channels& ch) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = static_cast<int>(ch.size());
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  std::vector<float> frames(ch.size() * ch[0].size());
  for (size_t i = 0; i < ch[0].size(); ++i)
    for (size_t c = 0; c < ch.size(); ++c) frames[i * ch.size() + c] = ch[c][i];
  const bool ok = sf_writef_float(f, frames.data(), static_cast<sf_count_t>(ch[0].size())) ==
                  static_cast<sf_count_t>(ch[0].size());
  return sf_close(f) == 0 && ok;
}

Channels ReadWav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  Channels ch(static_cast<size_t>(info.channels), std::vector<float>(static_cast<size_t>(info.frames)));
  for (size_t i = 0; i < ch[0].size(); ++i)
    for (size_t c = 0; c < ch.size(); ++c) ch[c][i] = frames[i * ch.size() + c];
  return ch;
}

TEST(Lv2Apply, RendersAFileLikeTheVst3Bundle) {
#ifdef TAMSOR_SANITIZED
  GTEST_SKIP() << "lv2apply cannot load a module built with sanitizers";
#endif
  // Named after the process, so that two test runs on one machine never share the files.
  const std::string stem = testing::TempDir() + "/lv2apply-" + std::to_string(getpid());
  const std::string inPath = stem + "-in.wav", outPath = stem + "-out.wav";
  const Channels in = SteppedInput(44100);
  ASSERT_TRUE(WriteWav(inPath, in));
  const std::pair<const char*, float> settings[] = {{"side_chain", 1},        {"middle_side_processing", 1},
                                                    {"threshold_ch1", -30},   {"threshold_ch2", -20},
                                                    {"ratio_ch1", 4},         {"release_ch1", 50},
                                                    {"makeup_gain_ch2", 2.5}, {"dry_wet", 0.9f}};
  std::string command = "LV2_PATH='" TAMSOR_LV2_PATH ":/usr/lib/lv2' lv2apply -i '" + inPath + "' -o '" + outPath + "'";
  Plug reference;
  ASSERT_TRUE(reference.ok());
  for (const auto& [symbol, v] : settings) {
    command += std::string(" -c ") + symbol + " " + std::to_string(v);
    reference.Control(symbol) = v;
  }
  command += std::string(" ") + kPluginUri;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  reference.Run(0);

  const Channels out = ReadWav(outPath);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[0].size(), in[0].size());
  const Channels expected = RenderVst3(reference.Record(), in);
  // The output file holds float samples: they agree closely, not bit for bit (that is checked in the process
  // tests). lv2apply starts processing at once, while the gain tables are still being built, which is heard
  // the same.
  double worst = 0.0, peak = 0.0;
  for (size_t c = 0; c < 2; ++c)
    for (size_t i = 0; i < out[c].size(); ++i) {
      worst = std::max(worst, std::fabs(static_cast<double>(out[c][i]) - expected[c][i]));
      peak = std::max(peak, std::fabs(static_cast<double>(expected[c][i])));
    }
  EXPECT_GT(peak, 0.1);
  EXPECT_LT(worst, 3e-3 * peak) << "largest difference " << worst;
  std::remove(inPath.c_str());
  std::remove(outPath.c_str());
}

}  // namespace
}  // namespace lv2test
