// End to end: the built tamsor-render on the built Tamsor bundle, on real files.
#include <gtest/gtest.h>

#include <cairo.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "render_fixture.h"
#include "tools/tamsor-render/atomic_file.h"
#include "tools/tamsor-render/vstpreset.h"

namespace render::test {
namespace {

const std::string kTamsorId = "F2AEE70D00DE4F4E51766F7469647279";

// Settings under which the expander clearly works: a tone at -30 dB is pushed far down, one at -6 dB kept.
const std::vector<std::string> kExpand = {"--set", "Dry/Wet=1",        "--set", "Threshold ch1=-20", "--set",
                                          "Threshold ch2=-20", "--set", "Ratio ch1=4", "--set", "Ratio ch2=4"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The value column of a --list-params row.
std::string listedValue(const std::string& listing, const std::string& title) {
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(title + "  ", 0) == 0) {
      const auto b = line.find_first_not_of(' ', title.size());
      return line.substr(b, line.find("  ", b) - b);
    }
  return "(no row " + title + ")";
}

void expectSameAudio(const Audio& a, const Audio& b) {
  ASSERT_EQ(a.rate, b.rate);
  ASSERT_EQ(a.channels, b.channels);
  ASSERT_EQ(a.samples.size(), b.samples.size());
  for (size_t i = 0; i < a.samples.size(); ++i)
    if (a.samples[i] != b.samples[i]) {
      ADD_FAILURE() << "first difference at frame " << i / a.channels << ", channel " << i % a.channels << ": "
                    << a.samples[i] << " vs " << b.samples[i];
      return;
    }
}

TEST_F(RenderTest, DryWetZeroReturnsTheInputSampleExact) {
  struct Case {
    const char* ext;
    int format;
    const char* precision;
    const char* block;
  };
  const Case cases[] = {{"wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "64", "512"},
                        {"wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "32", "37"},
                        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "64", "4096"},
                        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "32", "1000"},
                        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, "64", "1"}};
  const Audio in = signal(2, 0.5);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + " " + c.precision + "-bit, blocks of " + c.block);
    const std::string input = std::string("in.") + c.ext, output = std::string("out.") + c.ext;
    write(input, in, c.format);
    const ToolRun r = tool({"--set", "Dry/Wet=0", "--precision", c.precision, "--block", c.block, path(input), path(output)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expectSameAudio(read(output), read(input));
  }
}

TEST_F(RenderTest, MonoInputFeedsBothChannels) {
  write("mono.wav", signal(1, 0.3));
  const Audio in = read("mono.wav");
  const ToolRun r = tool({path("mono.wav"), path("out.wav")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Audio out = read("out.wav");
  ASSERT_EQ(out.channels, 2);
  ASSERT_EQ(out.frames(), in.frames());
  for (int64_t f = 0; f < in.frames(); ++f) {
    ASSERT_EQ(out.sample(f, 0), in.sample(f, 0));
    ASSERT_EQ(out.sample(f, 1), in.sample(f, 0));
  }
}

// The input is a steady tone below the threshold; the key is loud in the first second and silent in the second.
// With the side-chain switch on the main signal passes while the key is loud and is pushed down after; with the
// switch off the key changes nothing at all.
TEST_F(RenderTest, SideChainKeyDrivesTheGainOnlyWhenSwitchedOn) {
  const int rate = 48000;
  write("in.wav", tone(2, 2.0, -30.0));
  Audio mono = tone(1, 2.0, -6.0);
  std::fill(mono.samples.begin() + rate, mono.samples.end(), 0.0);
  write("key1.wav", mono);
  // A stereo key: loud on the left all the time, loud on the right only in the first second.
  Audio stereo = tone(2, 2.0, -6.0);
  for (int64_t f = rate; f < stereo.frames(); ++f) stereo.samples[static_cast<size_t>(2 * f + 1)] = 0.0;
  write("key2.wav", stereo);

  ASSERT_EQ(tool(kExpand + std::vector<std::string>{path("in.wav"), path("plain.wav")}).exitCode, 0);
  const Audio plain = read("plain.wav");
  const auto first = [&](const Audio& a, int c) { return levelDb(a, c, rate / 2, rate); };
  const auto second = [&](const Audio& a, int c) { return levelDb(a, c, 3 * rate / 2, 2 * rate); };
  EXPECT_LT(first(plain, 0), -45.0) << "without a key the tone below the threshold is pushed down";

  const ToolRun on1 = tool(kExpand + std::vector<std::string>{"--set", "Side-chain=on", "--sidechain", path("key1.wav"),
                                                          path("in.wav"), path("on1.wav")});
  ASSERT_EQ(on1.exitCode, 0) << on1.err;
  const Audio keyed = read("on1.wav");
  for (int c = 0; c < 2; ++c) {
    EXPECT_NEAR(first(keyed, c), -30.0, 1.0) << "channel " << c << " passes while the key is loud";
    EXPECT_LT(second(keyed, c), first(keyed, c) - 15.0) << "channel " << c << " is pushed down when the key stops";
  }

  const ToolRun on2 = tool(kExpand + std::vector<std::string>{"--set", "Side-chain=on", "--sidechain", path("key2.wav"),
                                                          path("in.wav"), path("on2.wav")});
  ASSERT_EQ(on2.exitCode, 0) << on2.err;
  const Audio split = read("on2.wav");
  EXPECT_NEAR(second(split, 0), -30.0, 1.0) << "key channel 3 drives the left channel";
  EXPECT_LT(second(split, 1), -45.0) << "key channel 4 drives the right channel";

  const ToolRun off = tool(kExpand + std::vector<std::string>{"--sidechain", path("key1.wav"), path("in.wav"), path("off.wav")});
  ASSERT_EQ(off.exitCode, 0) << off.err;
  EXPECT_NE(off.err.find("side-chain switch is off"), std::string::npos) << off.err;
  expectSameAudio(read("off.wav"), plain);
}

// Blocks that split the key and the input anywhere, and 32-bit processing into a float file, change nothing.
TEST_F(RenderTest, BlockSizeAndPrecisionDoNotChangeTheResult) {
  write("in.wav", signal(2, 0.6));
  write("key.wav", signal(2, 0.5, 48000, 5));
  const std::vector<std::string> keyed = kExpand + std::vector<std::string>{"--set", "Side-chain=on", "--sidechain", path("key.wav"),
                                                                            path("in.wav")};
  ASSERT_EQ(tool(keyed + std::vector<std::string>{path("a.wav")}).exitCode, 0);
  for (const char* block : {"1", "37", "4096"})
    for (const char* precision : {"32", "64"}) {
      SCOPED_TRACE(std::string(block) + " / " + precision);
      const ToolRun r = tool(keyed + std::vector<std::string>{"--block", block, "--precision", precision, path("b.wav")});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      expectSameAudio(read("b.wav"), read("a.wav"));
    }
}

TEST_F(RenderTest, ListParamsShowsTheSettingsGiven) {
  struct Case {
    std::vector<std::string> args;
    const char* title;
    const char* value;
  };
  const Case cases[] = {
      {{}, "Threshold ch1", "0.0 dB"},
      {{"--set", "Threshold ch1=-24"}, "Threshold ch1", "-24.0 dB"},
      {{"--set", "threshold CH2 = -12.5 dB"}, "Threshold ch2", "-12.5 dB"},
      {{"--set", "Attack ch2=40"}, "Attack ch2", "40.0 ms"},
      {{"--set", "Link channels=on"}, "Link channels", "on"},
      {{"--set", "Enable Channel 1=0"}, "Enable Channel 1", "off"},
      {{"--set", "Dry/Wet=0.25"}, "Dry/Wet", "0.25"},
      {{"--set", "Side-chain=on"}, "Side-chain", "on"},
      {{"--preset", "Middle/side compression"}, "Middle/Side processing", "on"},
      {{"--preset", "2"}, "Side-chain", "on"},
      {{"--preset", "2", "--set", "Side-chain=off"}, "Side-chain", "off"},
      {{"--set", "Ratio ch1=8", "--preset", "0"}, "Ratio ch1", "8.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const ToolRun r = tool(c.args + std::vector<std::string>{"--list-params"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(listedValue(r.out, c.title), c.value) << r.out;
  }
}

TEST_F(RenderTest, SavedStateReproducesTheRender) {
  write("in.wav", signal(2, 1.0));
  Audio key = signal(1, 1.0, 48000, 7);
  for (size_t i = 0; i < key.samples.size(); ++i) key.samples[i] *= (i / 4800) % 2 ? 1.0 : 0.01;
  write("key.wav", key);
  const std::vector<std::string> settings = kExpand + std::vector<std::string>{
      "--set", "Side-chain=on", "--set", "Attack ch1=50", "--set", "Makeup Gain ch2=3", "--set", "Color ch1=0.3"};

  const ToolRun first = tool(settings + std::vector<std::string>{"--save", path("s.vstpreset"), "--sidechain", path("key.wav"),
                                                             path("in.wav"), path("a.wav")});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const Audio a = read("a.wav");
  EXPECT_LT(levelDb(a, 0, 0, a.frames()), levelDb(read("in.wav"), 0, 0, a.frames()) - 3.0) << "the settings act";

  const Bytes bytes = readWholeFile(path("s.vstpreset"), "preset");
  const PresetFile preset = decodePreset(bytes, "s.vstpreset");
  EXPECT_EQ(preset.classId, kTamsorId);
  EXPECT_TRUE(preset.component.empty());
  ASSERT_EQ(preset.controller.size(), 196u);
  double sideChain;
  std::memcpy(&sideChain, &preset.controller[176], 8);
  EXPECT_EQ(sideChain, 1.0);

  // The raw record, and a preset of another host that carries the record as the component state.
  ASSERT_EQ(tool({"--load", path("s.vstpreset"), "--save", path("s.state")}).exitCode, 0);
  EXPECT_EQ(readWholeFile(path("s.state"), "state"), preset.controller);
  AtomicFile other(path("comp.vstpreset"));
  writeAll(other, encodePreset({kTamsorId, preset.controller, {}}));
  other.commit();

  for (const char* state : {"s.vstpreset", "s.state", "comp.vstpreset"}) {
    SCOPED_TRACE(state);
    const ToolRun again = tool({"--load", path(state), "--sidechain", path("key.wav"), path("in.wav"), path("b.wav")});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    expectSameAudio(read("b.wav"), a);
    const ToolRun listed = tool({"--load", path(state), "--list-params"});
    EXPECT_EQ(listedValue(listed.out, "Attack ch1"), "50.0 ms");
    EXPECT_EQ(listedValue(listed.out, "Side-chain"), "on");
  }
}

TEST_F(RenderTest, BadInputGivesAClearErrorAndNoOutput) {
  write("in.wav", signal(2, 0.3));
  write("key44.wav", signal(1, 0.3, 44100));
  write("key3.wav", signal(3, 0.3));
  AtomicFile text(path("notes.txt"));
  writeAll(text, Bytes(1000, 'x'));
  text.commit();
  AtomicFile bad(path("bad.state"));
  writeAll(bad, Bytes(10, 0));
  bad.commit();
  AtomicFile foreign(path("foreign.vstpreset"));
  writeAll(foreign, encodePreset({"00112233445566778899AABBCCDDEEFF", {}, Bytes(196, 0)}));
  foreign.commit();
  // A bundle whose library is not a shared object at all.
  const std::string fake = path("Fake.vst3");
  ASSERT_EQ(mkdir(fake.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((fake + "/Contents").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((fake + "/Contents/x86_64-linux").c_str(), 0755), 0);
  AtomicFile so(fake + "/Contents/x86_64-linux/Fake.so");
  writeAll(so, Bytes(64, 'z'));
  so.commit();
  const std::vector<std::string> before = files();

  const std::string in = path("in.wav"), out = path("out.wav");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {{"--set", "Treshold ch1=-24", in, out}, 5, "unknown parameter 'Treshold ch1'; did you mean 'Threshold ch1'?"},
      {{"--set", "Threshold ch1=-50", in, out}, 5, "value '-50' is out of range for 'Threshold ch1'"},
      {{"--set", "Ratio ch2=loud", in, out}, 5, "'Ratio ch2' takes a number"},
      {{"--set", "Link channels=maybe", in, out}, 5, "'Link channels' does not take 'maybe'; it takes off, on"},
      {{"--set", "Side-chain=0.7", in, out}, 5, "'Side-chain'"},
      {{"--preset", "Loud", in, out}, 5, "unknown preset 'Loud'"},
      {{"--preset", "3", in, out}, 5, "unknown preset '3'"},
      {{path("missing.wav"), out}, 3, "cannot read input '" + path("missing.wav") + "'"},
      {{path("notes.txt"), out}, 3, "cannot read input '" + path("notes.txt") + "'"},
      {{"--sidechain", path("key44.wav"), in, out}, 3, "is at 44100 Hz but input"},
      {{"--sidechain", path("key3.wav"), in, out}, 3, "has 3 channels; it must be mono or stereo"},
      {{"--sidechain", path("missing.wav"), in, out}, 3, "cannot read side-chain key"},
      {{"--load", path("bad.state"), in, out}, 3, "holds 10 bytes, but this plug-in's state record has 196"},
      {{"--load", path("foreign.vstpreset"), in, out}, 3, "belongs to class 00112233445566778899AABBCCDDEEFF"},
      {{"--load", path("none.state"), in, out}, 3, "cannot read state '" + path("none.state") + "'"},
      {{"--bundle", fake, in, out}, 4, "cannot use bundle '" + fake + "'"},
      {{"--bundle", dir_, in, out}, 4, "not a .vst3 bundle"},
      {{"--bundle", path("in.wav"), in, out}, 4, "cannot use bundle"},
      {{in, in}, 2, "output '" + in + "' is the input"},
      {{in, path("out.xyz")}, 2, "cannot tell the file type of output"},
      {{"--format", "float", in, path("out.flac")}, 2, ".flac files cannot hold float samples"},
      {{in, path("no/such/dir/out.wav")}, 1, "cannot write '" + path("no/such/dir/out.wav") + "'"},
      // Fails only after the whole render, when the plot is written: the finished audio must not appear either.
      {{"--plot", path("no/such/dir/p.png"), in, out}, 1, "cannot write '" + path("no/such/dir/p.png") + "'"},
  };
  const Audio original = read("in.wav");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ToolRun r = tool(c.args);
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_EQ(files(), before) << "no output and no temporary file is left";
  }
  expectSameAudio(read("in.wav"), original);
}

TEST_F(RenderTest, PlotShowsLevelsGainAndStaticCurve) {
  write("in.wav", signal(2, 1.0));
  Audio key = signal(1, 1.0, 48000, 3);
  for (size_t i = 0; i < key.samples.size(); ++i) key.samples[i] *= (i / 12000) % 2 ? 2.0 : 0.05;
  write("key.wav", key);
  const ToolRun r = tool(kExpand + std::vector<std::string>{"--set", "Side-chain=on", "--sidechain", path("key.wav"), "--plot",
                                                        path("p.png"), path("in.wav"), path("out.wav")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  cairo_surface_t* png = cairo_image_surface_create_from_png(path("p.png").c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(png), 1400);
  EXPECT_EQ(cairo_image_surface_get_height(png), 600);
  // Each panel has drawn pixels of its own colour: blue input, orange key, green gain and curve.
  cairo_surface_flush(png);
  const auto* px = cairo_image_surface_get_data(png);
  const int stride = cairo_image_surface_get_stride(png);
  const auto count = [&](int x0, int y0, int x1, int y1, auto test) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const uint32_t v = *reinterpret_cast<const uint32_t*>(px + y * stride + 4 * x);
        n += test((v >> 16) & 255, (v >> 8) & 255, v & 255);
      }
    return n;
  };
  const auto blue = [](unsigned red, unsigned, unsigned b) { return b > 180 && red < 120; };
  const auto orange = [](unsigned red, unsigned g, unsigned b) { return red > 200 && g > 100 && g < 180 && b < 80; };
  const auto green = [](unsigned red, unsigned g, unsigned b) { return g > 120 && red < 80 && b < 120; };
  EXPECT_GT(count(82, 72, 938, 318, blue), 500);
  EXPECT_GT(count(82, 72, 938, 318, orange), 500);
  EXPECT_GT(count(82, 372, 938, 528, green), 500);
  EXPECT_GT(count(1042, 72, 1358, 528, green), 300);
  cairo_surface_destroy(png);
}

TEST_F(RenderTest, InfoNamesClassAndBuses) {
  const ToolRun r = tool({"--info"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* part : {"Class:         Tamsor (Audio Module Class, Fx|Dynamics)", "Class ID:      F2AEE70D00DE4F4E51766F7469647279",
                           "0: \"Main Input\", main, 4 channels", "0: \"Output\", main, 2 channels",
                           "Sample sizes:  32-bit, 64-bit", "2: Parallel compression"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

}  // namespace
}  // namespace render::test
