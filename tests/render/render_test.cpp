// End to end: the built tamsor-render on the built Tamsor bundle, on real files.
#include <gtest/gtest.h>

#include <cairo.h>
#include <sndfile.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "render_fixture.h"
#include "tools/tamsor-render/atomic_file.h"
#include "tools/tamsor-render/errors.h"
#include "tools/tamsor-render/vstpreset.h"

namespace render::test {
namespace {

// Runs the built renderer as a separate process and judges it by exit code, messages and the files
// it leaves. A test writes its input audio into the scratch folder, calls tool with a command
// line, then reads the results back. Renders are compared sample for sample where nothing may
// change, and by mean-square level where the gain should move; the plot is checked by counting
// coloured pixels. Order matters inside a test, because later runs load or compare against files
// that earlier runs made.
const std::string kTamsorId = "F2AEE70D00DE4F4E51766F7469647279";

// Settings under which the expander clearly works: a tone at -30 dB is pushed far down, one at -6 dB kept.
const std::vector<std::string> kExpand = {"--set", "Dry/Wet=1",        "--set", "Threshold ch1=-20", "--set",
                                          "Threshold ch2=-20", "--set", "Ratio ch1=4", "--set", "Ratio ch2=4"};

// The left side is taken by value, so adding to kExpand or another shared list leaves that list
// unchanged. Order is kept, which matters because the tool can treat arguments by position. Both
// operands are std types, so the operator is found only by ordinary lookup from inside this
// namespace.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The value column of a --list-params row.
std::string listedValue(const std::string& listing, const std::string& title) {
  std::istringstream lines(listing);
  // The title must stand at the start of the line and be followed by two spaces, so a title that
  // is merely the beginning of a longer one does not match that row.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(title + "  ", 0) == 0) {
      const auto b = line.find_first_not_of(' ', title.size());
      // The value ends at the next double space, so single spaces inside it survive: "Attack ch2
      // 40.0 ms  ..." gives "40.0 ms". When no double space follows, find gives npos and substr
      // stops at the end of the line.
      return line.substr(b, line.find("  ", b) - b);
    }
  // A missing row comes back as a text that matches no expected value, so the caller's comparison
  // fails and names the title.
  return "(no row " + title + ")";
}

std::string repeated(const std::string& s, int times) {
  std::string r;
  for (int i = 0; i < times; ++i) r += s;
  return r;
}

// Compares with no tolerance, so even a difference in the last bit counts. The ASSERTs leave only
// this helper, not the calling test, which carries on after a failure.
void expectSameAudio(const Audio& a, const Audio& b) {
  ASSERT_EQ(a.rate, b.rate);
  ASSERT_EQ(a.channels, b.channels);
  // Equal sizes have to be settled first, since the loop indexes both vectors with the length of
  // a.
  ASSERT_EQ(a.samples.size(), b.samples.size());
  for (size_t i = 0; i < a.samples.size(); ++i)
    if (a.samples[i] != b.samples[i]) {
      // Samples are interleaved, so the index splits into frame and channel: in stereo, index 7 is
      // frame 3, channel 1.
      ADD_FAILURE() << "first difference at frame " << i / a.channels << ", channel " << i % a.channels << ": "
                    << a.samples[i] << " vs " << b.samples[i];
      // Stops at the first difference; a shifted render would otherwise report nearly every
      // sample.
      return;
    }
}

// With no wet signal in the mix the plug-in must hand the input through, so an inexact step in
// reading, converting, splitting into blocks or writing shows up as a difference.
TEST_F(RenderTest, DryWetZeroReturnsTheInputSampleExact) {
  struct Case {
    const char* ext;
    int format;
    const char* precision;
    const char* block;
  };
  // Half a second is 24000 frames, so blocks of 37 leave a last block of 24 frames and blocks of
  // 4096 leave one of 3520, while 1000 and 1 divide evenly. The rows also mix integer and
  // floating-point files with both processing precisions.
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
    // Success alone is not enough here: a plain render must not print a note either.
    EXPECT_EQ(r.err, "");
    // The reference is the input file read back, not the signal in memory, because writing 16-bit
    // or 24-bit samples already rounds them.
    expectSameAudio(read(output), read(input));
  }
}

// No settings are given, so the exact comparison also relies on the plug-in's defaults leaving
// this signal unchanged.
TEST_F(RenderTest, MonoInputFeedsBothChannels) {
  write("mono.wav", signal(1, 0.3));
  const Audio in = read("mono.wav");
  const ToolRun r = tool({path("mono.wav"), path("out.wav")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Audio out = read("out.wav");
  ASSERT_EQ(out.channels, 2);
  // The lengths must agree before the loop reads both files by frame.
  ASSERT_EQ(out.frames(), in.frames());
  for (int64_t f = 0; f < in.frames(); ++f) {
    // ASSERT ends the test at the first wrong frame instead of reporting up to 14400 of them.
    ASSERT_EQ(out.sample(f, 0), in.sample(f, 0));
    ASSERT_EQ(out.sample(f, 1), in.sample(f, 0));
  }
}

// The input is a steady tone below the threshold; the key is loud in the first second and silent in the second.
// With the side-chain switch on the main signal passes while the key is loud and is pushed down after; with the
// switch off the key changes nothing at all.
TEST_F(RenderTest, SideChainKeyDrivesTheGainOnlyWhenSwitchedOn) {
  // Serves both as the sample rate and as the frame index of the one-second mark, where the keys
  // change.
  const int rate = 48000;
  write("in.wav", tone(2, 2.0, -30.0));
  Audio mono = tone(1, 2.0, -6.0);
  // A mono file has one sample per frame, so begin() + rate is exactly one second in.
  std::fill(mono.samples.begin() + rate, mono.samples.end(), 0.0);
  write("key1.wav", mono);
  // A stereo key: loud on the left all the time, loud on the right only in the first second.
  Audio stereo = tone(2, 2.0, -6.0);
  // 2 * f + 1 is the right-hand sample of frame f; the left key channel stays loud to the end.
  for (int64_t f = rate; f < stereo.frames(); ++f) stereo.samples[static_cast<size_t>(2 * f + 1)] = 0.0;
  write("key2.wav", stereo);

  // The render without a key is the reference for the last step, where a key with the switch off
  // must give the same samples.
  ASSERT_EQ(tool(kExpand + std::vector<std::string>{path("in.wav"), path("plain.wav")}).exitCode, 0);
  const Audio plain = read("plain.wav");
  // Only the second half of each second is measured, frames 24000 to 48000 here and 72000 to 96000
  // below, so the time the gain takes to settle after a change does not enter the level.
  const auto first = [&](const Audio& a, int c) { return levelDb(a, c, rate / 2, rate); };
  const auto second = [&](const Audio& a, int c) { return levelDb(a, c, 3 * rate / 2, 2 * rate); };
  // The tone goes in at -30 dB, so -45 dB asks for at least 15 dB of reduction. Without that, the
  // later check that the key lets the tone through would prove nothing.
  EXPECT_LT(first(plain, 0), -45.0) << "without a key the tone below the threshold is pushed down";

  const ToolRun on1 = tool(kExpand + std::vector<std::string>{"--set", "Side-chain=on", "--sidechain", path("key1.wav"),
                                                          path("in.wav"), path("on1.wav")});
  ASSERT_EQ(on1.exitCode, 0) << on1.err;
  const Audio keyed = read("on1.wav");
  for (int c = 0; c < 2; ++c) {
    // The key at -6 dB lies above the -20 dB threshold although the input does not, so an
    // unchanged level shows that the key is what gets measured.
    EXPECT_NEAR(first(keyed, c), -30.0, 1.0) << "channel " << c << " passes while the key is loud";
    EXPECT_LT(second(keyed, c), first(keyed, c) - 15.0) << "channel " << c << " is pushed down when the key stops";
  }

  // The stereo key separates the channels: in the last second its left side is loud and its right
  // side silent, so swapped or summed key channels would fail one of the two checks.
  const ToolRun on2 = tool(kExpand + std::vector<std::string>{"--set", "Side-chain=on", "--sidechain", path("key2.wav"),
                                                          path("in.wav"), path("on2.wav")});
  ASSERT_EQ(on2.exitCode, 0) << on2.err;
  const Audio split = read("on2.wav");
  EXPECT_NEAR(second(split, 0), -30.0, 1.0) << "key channel 3 drives the left channel";
  EXPECT_LT(second(split, 1), -45.0) << "key channel 4 drives the right channel";

  // The settings are those of the plain render plus a key. The unused key is no error: the run
  // succeeds and says so in a note.
  const ToolRun off = tool(kExpand + std::vector<std::string>{"--sidechain", path("key1.wav"), path("in.wav"), path("off.wav")});
  ASSERT_EQ(off.exitCode, 0) << off.err;
  EXPECT_NE(off.err.find("side-chain switch is off"), std::string::npos) << off.err;
  expectSameAudio(read("off.wav"), plain);
}

// Blocks that split the key and the input anywhere, and 32-bit processing into a float file, change nothing.
TEST_F(RenderTest, BlockSizeAndPrecisionDoNotChangeTheResult) {
  // The key is shorter than the input, 24000 against 28800 frames, so it ends inside a block: 24
  // frames into one of 37, or 3520 frames into one of 4096. The rest of the input is then
  // processed without key audio.
  write("in.wav", signal(2, 0.6));
  write("key.wav", signal(2, 0.5, 48000, 5));
  const std::vector<std::string> keyed = kExpand + std::vector<std::string>{"--set", "Side-chain=on", "--sidechain", path("key.wav"),
                                                                            path("in.wav")};
  // The reference render leaves block size and precision at the tool's defaults; the six
  // combinations below are compared with it.
  ASSERT_EQ(tool(keyed + std::vector<std::string>{path("a.wav")}).exitCode, 0);
  for (const char* block : {"1", "37", "4096"})
    for (const char* precision : {"32", "64"}) {
      SCOPED_TRACE(std::string(block) + " / " + precision);
      const ToolRun r = tool(keyed + std::vector<std::string>{"--block", block, "--precision", precision, path("b.wav")});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      // b.wav is rendered over in each round, and the ASSERT on the exit code above keeps a stale
      // one from being compared.
      expectSameAudio(read("b.wav"), read("a.wav"));
    }
}

// Checks how settings are parsed and in which order they apply, without rendering: the tool lists
// the resulting values and needs no audio files for that.
TEST_F(RenderTest, ListParamsShowsTheSettingsGiven) {
  struct Case {
    std::vector<std::string> args;
    const char* title;
    const char* value;
  };
  // The rows fix two orders. --preset applies before the --set values wherever it stands, so
  // "Ratio ch1=8" followed by --preset 0 still lists 8.0. --set Preset=0 takes its turn among the
  // other --set options, so after "Ratio ch1=8" it resets the ratio to 2.0. Names match without
  // regard to case, and spaces around the equals sign and a unit after the number are accepted.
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
      {{}, "Preset", "none given"},
      {{"--preset", "1"}, "Preset", "1 Middle/side compression"},
      {{"--set", "Preset=Middle/side compression"}, "Middle/Side processing", "on"},
      {{"--set", "Preset=2"}, "Preset", "2 Parallel compression"},
      {{"--set", "Preset=2"}, "Side-chain", "on"},
      {{"--set", "Preset=1", "--set", "Preset=0"}, "Middle/Side processing", "off"},
      // A preset given by --set lands in command-line order, over what came before it.
      {{"--set", "Ratio ch1=8", "--set", "Preset=0"}, "Ratio ch1", "2.0"},
      {{"--set", "Preset=0", "--set", "Ratio ch1=8"}, "Ratio ch1", "8.0"},
      {{"--set", "Side-chain=off", "--set", "Preset=2"}, "Side-chain", "on"},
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
  ASSERT_GE(preset.controller.size(), 196u);  // the record, then the tail of later values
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

// Each row is a command a user may give by mistake, with its exit code and the part of its one-line message that
// says what is wrong. A run that fails leaves every file as it was: no output, plot, state or temporary file.
// A run that succeeds with a note is checked by its own row and its new files are removed after it.
TEST_F(RenderTest, BadInputGivesAClearErrorAndNoOutput) {
  const auto save = [&](const std::string& name, const Bytes& bytes) {
    AtomicFile f(path(name));
    writeAll(f, bytes);
    f.commit();
  };
  const int rate = 48000;
  write("in.wav", signal(2, 0.3));
  write("key44.wav", signal(1, 0.3, 44100));
  write("in44.wav", signal(2, 0.3, 44100));
  write("key3.wav", signal(3, 0.3));
  write("quad.wav", signal(4, 0.3));
  for (int channels : {3, 6, 64}) write("ch" + std::to_string(channels) + ".wav", signal(channels, 0.05));
  write("u8.wav", signal(2, 0.3), SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
  write("long.wav", signal(2, 20.0));
  write("short.wav", signal(2, 0.2));
  write("tiny.wav", signal(2, 1000.0 / rate), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  write("empty.wav", Audio{});
  Audio silence;
  silence.channels = 1;
  silence.samples.assign(static_cast<size_t>(0.3 * rate), 0.0);
  write("silent.wav", silence);
  write("key.wav", signal(1, 0.3, rate, 9));
  write("shortkey.wav", signal(1, 0.05));
  // A header that promises a second, of which 20000 frames are there.
  write("trunc.wav", signal(2, 1.0));
  const off_t header = static_cast<off_t>(readWholeFile(path("trunc.wav"), "input").size()) - rate * 2 * 4;
  ASSERT_EQ(truncate(path("trunc.wav").c_str(), header + 20000 * 2 * 4), 0);
  save("notes.txt", Bytes(1000, 'x'));
  save("bad.state", Bytes(10, 0));
  save("foreign.vstpreset", encodePreset({"00112233445566778899AABBCCDDEEFF", {}, Bytes(196, 0)}));
  ASSERT_EQ(tool({"--save", path("base.state")}).exitCode, 0);
  const Bytes base = readWholeFile(path("base.state"), "state");
  const auto withValue = [&](size_t index, double v) {
    Bytes b = base;
    std::memcpy(&b[8 * index], &v, 8);
    return b;
  };
  save("clamped.state", withValue(7, -50.0));
  save("nan.state", withValue(4, std::nan("")));
  Bytes bypass = base;
  bypass[192] = 1;
  save("bypass.state", bypass);
  // Headers that promise a second, of which 20000 frames are there, in every container that states a length.
  const std::vector<std::pair<std::string, int>> cutContainers = {
      {"w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT},   {"rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
      {"aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT}, {"au", SF_FORMAT_AU | SF_FORMAT_FLOAT},
      {"nist", SF_FORMAT_NIST | SF_FORMAT_PCM_16}, {"avr", SF_FORMAT_AVR | SF_FORMAT_PCM_16},
      {"svx", SF_FORMAT_SVX | SF_FORMAT_PCM_16},  {"mpc", SF_FORMAT_MPC2K | SF_FORMAT_PCM_16}};
  for (const auto& [ext, format] : cutContainers) {
    const int channels = ext == "svx" ? 1 : 2;
    write("cut." + ext, signal(channels, 1.0), format);
    const auto size = static_cast<off_t>(readWholeFile(path("cut." + ext), "input").size());
    const int bytes = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 ? 2 : 4;
    ASSERT_EQ(truncate(path("cut." + ext).c_str(), size - (rate - 20000) * channels * bytes), 0);
  }
  // A WAV whose data chunk says it is empty, with its audio after it.
  {
    write("zero.wav", signal(2, 0.1), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    Bytes b = readWholeFile(path("zero.wav"), "input");
    const size_t data = std::string(b.begin(), b.end()).find("data");
    std::fill(b.begin() + static_cast<long>(data) + 4, b.begin() + static_cast<long>(data) + 8, 0);
    save("zero.wav", b);
  }
  // An Ogg cut short, whose length is then unknown, and inputs that need notes or that a container cannot take.
  write("whole.ogg", signal(2, 2.0), SF_FORMAT_OGG | SF_FORMAT_VORBIS);
  save("cut.ogg", [&] {
    Bytes b = readWholeFile(path("whole.ogg"), "input");
    b.resize(b.size() / 2);
    return b;
  }());
  write("in768.wav", signal(2, 0.01, 768000));
  write("in96.wav", signal(2, 0.01, 96000));
  write("double.wav", signal(2, 0.1), SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
  {
    // Over full scale in 30 samples, and one NaN, all passed through unchanged by Dry/Wet 0.
    Audio loud = signal(2, 0.1);
    for (size_t i = 0; i < 30; ++i) loud.samples[100 * i] = i % 2 ? 1.5 : -3.0;
    loud.samples[501] = std::nan("");
    write("loud.wav", loud);
  }
  // Bundles whose library is cut short: the system loader would fault on them.
  const Bytes library = readWholeFile(std::string(TAMSOR_BUNDLE) + "/Contents/x86_64-linux/Tamsor.so", "library",
                                      size_t{1} << 30);
  for (size_t cut : {1000, 50000, 200000}) {
    const std::string b = path("Cut" + std::to_string(cut) + ".vst3");
    ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((b + "/Contents").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((b + "/Contents/x86_64-linux").c_str(), 0755), 0);
    save("Cut" + std::to_string(cut) + ".vst3/Contents/x86_64-linux/Cut" + std::to_string(cut) + ".so",
         Bytes(library.begin(), library.begin() + static_cast<long>(cut)));
  }
  ASSERT_EQ(mkdir(path("rofs").c_str(), 0755), 0);
  // A bundle whose library is not a shared object at all.
  const std::string fake = path("Fake.vst3");
  ASSERT_EQ(mkdir(fake.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((fake + "/Contents").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((fake + "/Contents/x86_64-linux").c_str(), 0755), 0);
  save("Fake.vst3/Contents/x86_64-linux/Fake.so", Bytes(64, 'z'));
  // Targets that must not be replaced, and one whose mode must survive.
  ASSERT_EQ(mkdir(path("outdir").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("locked").c_str(), 0555), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/full", path("full.wav").c_str()), 0);
  ASSERT_EQ(symlink("target.wav", path("alias.wav").c_str()), 0);
  ASSERT_EQ(mkfifo(path("fifo.wav").c_str(), 0644), 0);
  save("ro.wav", Bytes(100, 1));
  ASSERT_EQ(chmod(path("ro.wav").c_str(), 0444), 0);
  save("keep.wav", Bytes(100, 1));
  ASSERT_EQ(chmod(path("keep.wav").c_str(), 0640), 0);
  const std::vector<std::string> before = files();

  const std::string in = path("in.wav"), out = path("out.wav"), key = path("shortkey.wav");
  const auto formatOf = [&](const std::string& name) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path(name).c_str(), SFM_READ, &info);
    if (f) sf_close(f);
    return f ? info.format : 0;
  };
  const auto stopped = [&](int signal, const std::string& target, long atBytes = 64 * 1024) {
    Spawn how;
    how.signal = signal;
    how.signalFile = target;
    how.signalAtBytes = atBytes;
    return how;
  };
  const auto spawn = [](const std::string& stdoutTo, bool otherUser, long fileSizeLimit) {
    Spawn how;
    how.stdoutTo = stdoutTo;
    how.otherUser = otherUser;
    how.fileSizeLimit = fileSizeLimit;
    return how;
  };
  const std::vector<std::string> sideChainOn = {"--set", "Side-chain=on"};
  const auto framesOf = [&](const std::string& name) -> int64_t {
    try {
      return read(name).frames();
    } catch (const ToolError& e) {
      ADD_FAILURE() << e.what();
      return -1;
    }
  };
  const auto with = [](const std::function<void(Spawn&)>& set) {
    Spawn how;
    set(how);
    return how;
  };
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
    Spawn how = {};
    std::function<void()> check = [] {};
    std::string absent = {};  // a text that must not be on stderr
  };
  std::vector<Case> cases = {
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
      {{"--load", path("nan.state"), in, out}, 3, "state '" + path("nan.state") + "' is damaged: 'RMS ch1' is not a number"},
      {{"--bundle", fake, in, out}, 4, "cannot use bundle '" + fake + "'"},
      {{"--bundle", dir_, in, out}, 4, "not a .vst3 bundle"},
      {{"--bundle", path("in.wav"), in, out}, 4, "cannot use bundle"},
      {{in, in}, 2, "output '" + in + "' is the input"},
      {{in, path("out.xyz")}, 2, "cannot tell the file type of output"},
      {{"--format", "float", in, path("out.flac")}, 2, ".flac files cannot hold float samples"},
      {{in, path("no/such/dir/out.wav")}, 1,
       "cannot write output '" + path("no/such/dir/out.wav") + "': cannot create a file in the folder '" +
           path("no/such/dir/") + "': No such file or directory"},
      {{"--plot", path("no/such/dir/p.png"), in, out}, 1, "cannot write plot '" + path("no/such/dir/p.png") + "'"},
      // Outputs that are not regular files are refused, never replaced; a link is followed.
      {{in, "/dev/null"}, 1, "cannot write output '/dev/null': it is a character device, and only regular files are written",
       {}, [] {
         struct stat st {};
         EXPECT_TRUE(stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode));
       }},
      {{in, path("full.wav")}, 1, "cannot write output '" + path("full.wav") + "': it is a character device"},
      {{in, path("fifo.wav")}, 1, "it is a FIFO"},
      {{"--plot", path("p.png"), "--save", path("s.vstpreset"), in, path("outdir")}, 1,
       "cannot write output '" + path("outdir") + "': it is a folder"},
      {{in, path("alias.wav")}, 0, "", {}, [&] {
         struct stat st {};
         EXPECT_TRUE(lstat(path("alias.wav").c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << "the link stays a link";
         EXPECT_EQ(read("target.wav").frames(), read("in.wav").frames()) << "and its target is written";
       }},
      // One file given twice, spelled two ways.
      {{"--plot", path("./out.wav"), in, out}, 2, "output '" + out + "' and plot '" + path("./out.wav") + "' are one file"},
      {{"--save", path("outdir/../out.wav"), in, out}, 2, "are one file"},
      // Every request to stop cleans up, in every stage.
      {{"--block", "1", path("long.wav"), out}, 130, "interrupted by SIGHUP; no output written", stopped(SIGHUP, "out.wav")},
      {{"--block", "1", path("long.wav"), out}, 130, "interrupted by SIGQUIT", stopped(SIGQUIT, "out.wav")},
      {{"--block", "1", path("long.wav"), out}, 130, "interrupted by SIGPIPE", stopped(SIGPIPE, "out.wav")},
      {{"--block", "1", path("long.wav"), out}, 130, "interrupted by SIGUSR1", stopped(SIGUSR1, "out.wav")},
      {{"--block", "1", path("long.wav"), out}, 130, "interrupted by SIGALRM", stopped(SIGALRM, "out.wav")},
      {{"--block", "1", path("long.wav"), out}, 130, "interrupted by SIGTERM", stopped(SIGTERM, "out.wav")},
      {{"--block", "1", "--plot", path("p.png"), "--save", path("s.state"), path("long.wav"), out}, 130,
       "interrupted by SIGINT", stopped(SIGINT, "out.wav")},
      // Once the audio is complete the static curve is measured, also in blocks of 1.
      {{"--block", "1", "--plot", path("p.png"), path("short.wav"), out}, 130, "interrupted by SIGINT",
       stopped(SIGINT, "out.wav", static_cast<long>(0.2 * rate) * 2 * 4 + 40)},
      // An empty value is an unset variable more often than a choice.
      {{"--sidechain", "", in, out}, 2, "--sidechain needs a value"},
      {{"--load", "", in, out}, 2, "--load needs a value"},
      {{"--preset", "", in, out}, 2, "--preset needs a value"},
      {{"--plot=", in, out}, 2, "--plot needs a value"},
      {{"--save=", in, out}, 2, "--save needs a value"},
      {{"", out}, 2, "INPUT needs a file name"},
      // The program-change parameter takes presets as --preset does.
      {{"--set", "Preset=0.5", in, out}, 5, "unknown preset '0.5'; the presets are 0 'Serial compression'"},
      {{"--set", "Preset=3", in, out}, 5, "unknown preset '3'"},
      // Standard output that loses what is written.
      {{"--list-params"}, 1, "cannot write to standard output: No space left on device", spawn("/dev/full", false, 0)},
      {{"--save", path("s.state"), "--list-params"}, 1, "cannot write to standard output", spawn("-", false, 0)},
      // Channel counts.
      {{path("quad.wav"), out}, 0,
       "note: input '" + path("quad.wav") + "' has 4 channels: channels 3 and 4 go to the plug-in's input channels 3 and 4 "
       "(Tamsor's side-chain key), and the output has 2; the side-chain switch is off, so they have no effect", {},
       [&] { EXPECT_EQ(read("out.wav").channels, 2); }},
      {{"--sidechain", key, path("quad.wav"), out}, 3, "with a side-chain key it must be mono or stereo"},
      {{path("ch3.wav"), out}, 3, "input '" + path("ch3.wav") + "' has 3 channels; it must be mono, stereo, or 4"},
      {{path("ch6.wav"), out}, 3, "has 6 channels"},
      {{path("ch64.wav"), out}, 3, "has 64 channels"},
      // Quiet mistakes get a note.
      {sideChainOn + std::vector<std::string>{"--sidechain", path("silent.wav"), in, out}, 0,
       "note: the side-chain key '" + path("silent.wav") + "' is silent throughout"},
      {sideChainOn + std::vector<std::string>{"--sidechain", key, in, out}, 0,
       "note: the side-chain key '" + key + "' ends at 0.05 s, 0.25 s before the input"},
      {sideChainOn + std::vector<std::string>{in, out}, 0, "note: the side-chain switch is on but no key is given"},
      {{path("trunc.wav"), out}, 0, "note: input '" + path("trunc.wav") + "' ended after 20000 of the 48000 frames", {},
       [&] { EXPECT_EQ(read("out.wav").frames(), 20000); }},
      {{"--load", path("clamped.state"), in, out}, 0, "which were clamped: Threshold ch1 -50 to -40"},
      {{"--load", path("bypass.state"), in, out}, 0, "switches the bypass on, so the output is the input unprocessed"},
      // Containers.
      {{path("u8.wav"), path("out.aiff")}, 0, "", {},
       [&] { EXPECT_EQ(formatOf("out.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_S8); }},
      {{in, path("out.opus")}, 0, "", {}, [&] { EXPECT_EQ(formatOf("out.opus"), SF_FORMAT_OGG | SF_FORMAT_OPUS); }},
      {{path("in44.wav"), path("out.opus")}, 2, ".opus files hold only 8000, 12000, 16000, 24000 or 48000 Hz"},
      {{in, path("out.sd2")}, 2, ".sd2 (Sound Designer II) files cannot be written"},
      // Identical renders are identical files: no timestamp in a float file.
      {{in, path("a.wav")}, 0, "", {}, [&] {
         ASSERT_EQ(tool({in, path("b.wav")}).exitCode, 0);
         const Bytes a = readWholeFile(path("a.wav"), "render");
         EXPECT_EQ(std::string(a.begin(), a.end()).find("PEAK"), std::string::npos);
         EXPECT_EQ(readWholeFile(path("b.wav"), "render"), a);
       }},
      // A float AIFF keeps its PEAK chunk, with no time in it.
      {{"--format", "float", in, path("a.aiff")}, 0, "", {}, [&] {
         ASSERT_EQ(tool({"--format", "float", in, path("b.aiff")}).exitCode, 0);
         const Bytes a = readWholeFile(path("a.aiff"), "render");
         const size_t peak = std::string(a.begin(), a.end()).find("PEAK");
         ASSERT_NE(peak, std::string::npos);
         EXPECT_EQ(Bytes(a.begin() + static_cast<long>(peak) + 12, a.begin() + static_cast<long>(peak) + 16), Bytes(4, 0));
         EXPECT_EQ(readWholeFile(path("b.aiff"), "render"), a);
       }},
      // Permissions: the mode of a file rendered over stays; a read-only file and a closed folder are refused.
      {{in, path("keep.wav")}, 0, "", {}, [&] {
         struct stat st {};
         ASSERT_EQ(stat(path("keep.wav").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 0777, 0640u);
         EXPECT_EQ(read("keep.wav").frames(), read("in.wav").frames());
       }},
      {{in, path("ro.wav")}, 1, "cannot write output '" + path("ro.wav") + "': the file is read-only"},
      {{in, path("locked/out.wav")}, 1,
       "cannot create a file in the folder '" + path("locked/") + "': Permission denied", spawn("", true, 0)},
      // Cosmetic: -q keeps the notes; a plot of nothing; a plot that cannot be written says why.
      {{"-q", "--sidechain", path("key.wav"), in, out}, 0, "note: the side-chain switch is off"},
      {{"--plot", path("p.png"), path("empty.wav"), out}, 0, "", {},
       [&] { EXPECT_EQ(readWholeFile(path("p.png"), "plot").size() > 1000, true); }},
      {{"--plot", path("p.png"), path("tiny.wav"), out}, 1, "cannot write plot '" + path("p.png") + "': File too large",
       spawn("", false, 16 * 1024)},
      {{path("outdir"), out}, 3, "cannot read input '" + path("outdir") + "': it is a folder, not an audio file"},
      // A file that is read cannot be written: the state loaded neither.
      {{"--load", path("base.state"), in, path("base.state")}, 2,
       "output '" + path("base.state") + "' is the state loaded; choose another file name"},
      {{"--load", path("base.state"), "--plot", path("./base.state"), in, out}, 2, "is the state loaded"},
      {{"--load", path("base.state"), "--save", path("base.state"), "--list-params"}, 0, ""},
      // A state that never ends is not read until memory runs out.
      {{"--load", "/dev/zero", in, out}, 3, "cannot read state '/dev/zero': it holds more than 1048576 bytes"},
      // A library cut short is refused before the system loader faults on it.
      {{"--bundle", path("Cut1000.vst3"), in, out}, 4, "/Cut1000.so' is damaged: it is cut short"},
      {{"--bundle", path("Cut50000.vst3"), in, out}, 4, "/Cut50000.so' is damaged: it is cut short"},
      {{"--bundle", path("Cut200000.vst3"), in, out}, 4, "/Cut200000.so' is damaged: it is cut short"},
      // An Ogg of unknown length: no length promised, so no note that it ended early; the plot spans what was read.
      {{"--plot", path("p.png"), path("cut.ogg"), out}, 0, "", {}, [&] {
         EXPECT_GT(framesOf("out.wav"), rate / 4);
         EXPECT_LT(framesOf("out.wav"), 2 * rate);
       }, "ended after"},
      {{"--plot", path("p.png"), "-", out}, 0, "", with([&](Spawn& h) { h.stdinFrom = path("whole.ogg"); }),
       [&] { EXPECT_EQ(framesOf("out.wav"), 2 * rate); }, "ended after"},
      // Containers whose header states a length note a cut; a data chunk that says 0 bytes is noted too.
      {{path("cut.w64"), out}, 0, "note: input '" + path("cut.w64") + "' ended after 20000 of the 48000 frames"},
      {{path("cut.rf64"), out}, 0, "note: input '" + path("cut.rf64") + "' ended after 20000 of the 48000 frames"},
      {{path("cut.aiff"), out}, 0, "ended after 20000 of the 48000 frames"},
      {{path("cut.au"), out}, 0, "ended after 20000 of the 48000 frames"},
      {{path("cut.nist"), out}, 0, "ended after 20000 of the 48000 frames"},
      {{path("cut.avr"), out}, 0, "ended after 20000 of the 48000 frames"},
      {{path("cut.svx"), out}, 0, "ended after 20000 of the 48000 frames"},
      {{path("cut.mpc"), out}, 0, "ended after 20000 of the 48000 frames"},
      {{path("zero.wav"), out}, 0, "note: input '" + path("zero.wav") + "' says its audio is 0 frames long, but 19200 bytes"},
      // Names as long as a folder entry takes are written, also through their temporary file.
      {{in, path(std::string(251, 'n') + ".wav")}, 0, "", {},
       [&] { EXPECT_EQ(framesOf(std::string(251, 'n') + ".wav"), read("in.wav").frames()); }},
      {{in, path(repeated("\U0001D11E", 62) + ".wav")}, 0, "", {},
       [&] { EXPECT_EQ(framesOf(repeated("\U0001D11E", 62) + ".wav"), read("in.wav").frames()); }},
      // Samples an integer format cannot hold are counted; a NaN becomes 0, not a full-scale click.
      {{"--set", "Dry/Wet=0", "--format", "pcm16", path("loud.wav"), out}, 0,
       "note: output '" + out + "': 30 samples were beyond full scale and clipped", {}, [&] {
         ASSERT_EQ(framesOf("out.wav"), read("loud.wav").frames());
         const Audio a = read("out.wav");
         EXPECT_EQ(a.samples[501], 0.0);
         EXPECT_EQ(a.samples[100], 1.0 - 1.0 / 32768);
       }},
      {{"--set", "Dry/Wet=0", path("loud.wav"), path("f.flac")}, 0, "1 sample was not a finite number (NaN or infinite) and is written as 0"},
      {{"--set", "Dry/Wet=0", path("loud.wav"), path("f.wav")}, 0, "1 sample was not a finite number (NaN or infinite), and is written as it is",
       {}, [] {}, "clipped"},
      // 32-bit processing of samples a float cannot hold says that it rounds them.
      {{"--precision", "32", "--format", "float", path("double.wav"), out}, 0,
       "note: input '" + path("double.wav") + "' has samples of 64-bit float, which 32-bit processing rounds"},
      {{"--precision", "64", "--format", "float", path("double.wav"), out}, 0, "", {}, [] {}, "rounds"},
      // A file on a read-only file system is not called read-only itself.
      {{in, path("rofs/out.wav")}, 1,
       "cannot write output '" + path("rofs/out.wav") + "': it lies on a read-only file system",
       with([](Spawn& h) { h.readOnlyFolder = "rofs"; })},
      // Rates a container cannot hold are refused before the work.
      {{path("in768.wav"), path("out.ogg")}, 2, "cannot hold 2 channels at 768000 Hz (output '" + path("out.ogg") + "')"},
      {{path("in768.wav"), path("out.flac")}, 2, "cannot hold 2 channels at 768000 Hz"},
      {{path("in96.wav"), path("out.mp3")}, 2, ".mp3 files hold only 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 "
                                                "or 48000 Hz, and the input is at 96000 Hz"},
      {{in, path("out.mp3")}, 0, "", {}, [&] { EXPECT_EQ(framesOf("out.mp3") > 0, true); }},
      // An empty input with a key says the input is empty, not that the key is silent.
      {sideChainOn + std::vector<std::string>{"--sidechain", path("key.wav"), path("empty.wav"), out}, 0,
       "note: input '" + path("empty.wav") + "' holds no audio; the output is empty", {}, [] {}, "silent throughout"},
      {{path("empty.wav"), path("out.flac")}, 3, "holds no audio, and an empty file of FLAC"},
      {{path("empty.wav"), path("out.opus")}, 3, "holds no audio"},
      // File names are printed with their control characters and quotes escaped.
      {{path("it's\nhere.wav"), out}, 3, "cannot read input '" + path("it\\'s\\nhere.wav") + "'"},
      // A value with a unit the parameter does not state says which it takes.
      {{"--set", "Makeup Gain ch1=40 dB", in, out}, 5,
       "'Makeup Gain ch1' states no unit, so it takes a plain number (0.0 to 40.0), not 'dB'; give \"Makeup Gain ch1=40\""},
      {{"--set", "Threshold ch1=-24 ms", in, out}, 5, "'Threshold ch1' takes its values in dB, not 'ms'"},
      // One value per option, one command at a time; the demo writes nothing before the command line is checked.
      {{"--save", path("a.state"), "--save", path("b.state")}, 2, "--save is given twice; give it once"},
      {{"--plot", path("p.png"), "--plot", path("q.png"), in, out}, 2, "--plot is given twice"},
      {{"-k", key, "--sidechain", key, in, out}, 2, "--sidechain is given twice"},
      {{"--info", "--list-params"}, 2, "--info and --list-params are two commands; give one"},
      {{"--list-params", in, out}, 2, "--list-params stops before rendering"},
      {{"--make-demo", path("demo"), "--set", "Bogus=1"}, 2, "--make-demo writes the demo signals and nothing else"},
      {{"--make-demo", path("demo"), in, out}, 2, "--make-demo writes the demo signals and nothing else"},
      // Without its font configuration the plot says that a plainer font stands in, and fontconfig stays quiet.
      {{"--plot", path("p.png"), in, out}, 0, "", with([](Spawn& h) { h.env = {"FONTCONFIG_FILE=/nonexistent/fonts.conf"}; }),
       [] {}, "Fontconfig"},
  };
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // With descriptors nearly exhausted fontconfig cannot read its configuration nor any font, and cairo draws with
  // its built-in one. (The address sanitizer needs descriptors of its own for its checks, and the thread sanitizer
  // takes the built-in font's locks, which only this one thread uses, for a possible deadlock.)
  cases.push_back({{"--plot", path("p.png"), in, out}, 0, "note: the plot's font has no minus sign",
                   with([](Spawn& h) { h.openFiles = 8; }), [] {}, "Fontconfig"});
#endif
  const Audio original = read("in.wav");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.empty() ? c.args.back() : c.message);
    const ToolRun r = tool(c.args, c.how);
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (!c.absent.empty()) {
      EXPECT_EQ(r.err.find(c.absent), std::string::npos) << r.err;
    }
    // Libraries may print lines of their own (a font cache being written); the tool's own message is one line.
    if (c.code != 0) {
      std::istringstream lines(r.err);
      int own = 0;
      for (std::string line; std::getline(lines, line);) own += line.rfind("tamsor-render: ", 0) == 0;
      EXPECT_EQ(own, 1) << "one line: " << r.err;
    }
    c.check();
    if (c.code != 0) {
      EXPECT_EQ(files(), before) << "no output and no temporary file is left";
    }
    for (const auto& f : files())
      if (std::find(before.begin(), before.end(), f) == before.end()) unlink(path(f).c_str());
  }
  expectSameAudio(read("in.wav"), original);
}

// A stop request while the tool waits on a read (a FIFO with no writer yet, a pipe that stalls) ends the run at
// once with exit 130, and the temporary files go, at whichever stage the read blocks.
TEST_F(RenderTest, StopRequestEndsARunBlockedOnARead) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer holds a signal back until the blocking call returns";
#endif
  write("in.wav", signal(2, 0.2));
  const Bytes wav = [&] {
    write("long.wav", signal(2, 2.0), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    return readWholeFile(path("long.wav"), "input");
  }();
  ASSERT_EQ(tool({"--save", path("s.state")}).exitCode, 0);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    size_t bytes;          // written into the FIFO before it stalls
    const char* waitFor;   // a temporary file that must exist before the signal; empty: none
    int signal;
  };
  const Case cases[] = {
      {"input FIFO with no data", {path("fifo"), path("out.wav")}, 0, "", SIGINT},
      {"input header cut in the middle", {"--plot", path("p.png"), path("fifo"), path("out.wav")}, 20, "", SIGTERM},
      {"input stalling mid-render", {"--plot", path("p.png"), path("fifo"), path("out.wav")}, 44 + 4000, "out.wav", SIGINT},
      {"key FIFO", {"--sidechain", path("fifo"), path("in.wav"), path("out.wav")}, 0, "", SIGINT},
      {"state FIFO", {"--load", path("fifo"), "--save", path("t.vstpreset"), path("in.wav"), path("out.wav")}, 10, "",
       SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    const std::vector<std::string> before = files();
    int writer = -1;
    Spawn how;
    how.whileRunning = [&](pid_t pid) {
      // Opening the FIFO's far end succeeds once the tool has opened it for reading.
      for (int i = 0; i < 5000 && writer < 0 && kill(pid, 0) == 0; ++i) {
        writer = open(path("fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) usleep(2000);
      }
      ASSERT_GE(writer, 0) << "the tool never opened the FIFO";
      ASSERT_EQ(::write(writer, wav.data(), c.bytes), static_cast<ssize_t>(c.bytes));
      for (int i = 0; i < 5000 && *c.waitFor && files().size() == before.size(); ++i) usleep(2000);
      usleep(100 * 1000);  // into the read, which then blocks
      kill(pid, c.signal);
    };
    const ToolRun r = tool(c.args, how);
    if (writer >= 0) close(writer);
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(r.err.find(std::string("interrupted by SIG") + sigabbrev_np(c.signal) + "; no output written"),
              std::string::npos) << r.err;
    EXPECT_EQ(files(), before) << "no output and no temporary file is left";
    unlink(path("fifo").c_str());
  }
}

// A folder moved while the tool writes into it keeps nothing temporary: the files are held by the folder's handle,
// not by its old path. A run that finishes puts its output into the moved folder.
TEST_F(RenderTest, TemporaryFilesFollowAFolderMovedDuringTheRender) {
  write("long.wav", signal(2, 10.0));
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopped" : "finished");
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    Spawn how;
    how.whileRunning = [&](pid_t pid) {
      for (int i = 0; i < 5000; ++i) {
        DIR* d = opendir(path("sub").c_str());
        int entries = 0;
        while (d && readdir(d)) ++entries;
        if (d) closedir(d);
        if (entries >= 4) break;  // ".", "..", and both temporary files
        usleep(2000);
      }
      ASSERT_EQ(rename(path("sub").c_str(), path("moved").c_str()), 0);
      if (stop) kill(pid, SIGINT);
    };
    const ToolRun r = tool({"--block", stop ? "1" : "4096", "--plot", path("sub/p.png"), path("long.wav"), path("sub/out.wav")},
                           how);
    std::vector<std::string> left;
    if (DIR* d = opendir(path("moved").c_str())) {
      while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.' || (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0))
          left.push_back(e->d_name);
      closedir(d);
    }
    std::sort(left.begin(), left.end());
    if (stop) {
      EXPECT_EQ(r.exitCode, 130) << r.err;
      EXPECT_EQ(left, std::vector<std::string>{}) << "the temporary files are gone";
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(left, (std::vector<std::string>{"out.wav", "p.png"}));
    }
    std::filesystem::remove_all(path("moved"));
  }
}

// When memory runs out at any point, the tool says so in one line and leaves nothing behind; it never crashes,
// and no library's own text stands in for the message.
TEST_F(RenderTest, OutOfMemoryGivesOneMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reserves more address space than any limit here allows";
#else
  write("in.wav", signal(2, 5.0));
  const std::vector<std::string> before = files();
  int outOfMemory = 0;
  for (long mb = 30; mb <= 90; mb += 2) {
    SCOPED_TRACE(std::to_string(mb) + " MB");
    Spawn how;
    how.addressSpace = mb << 20;
    const ToolRun r = tool({"--plot", path("p.png"), path("in.wav"), path("out.wav")}, how);
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1 || r.exitCode == 4) << r.exitCode << " " << r.err;
    EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("libpng"), std::string::npos) << r.err;
    if (r.exitCode != 0) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(files(), before);
    }
    outOfMemory += r.err.find("out of memory") != std::string::npos;
    for (const char* f : {"out.wav", "p.png"}) unlink(path(f).c_str());
  }
  EXPECT_GT(outOfMemory, 0) << "some limit is met while the tool itself allocates";
#endif
}

// Channels set apart get a gain trace and a static curve each, in colours of their own; channels set alike share one.
TEST_F(RenderTest, PlotShowsEachChannelWhenTheirSettingsDiffer) {
  write("in.wav", signal(2, 1.0));
  const auto purple = [&](const std::vector<std::string>& settings) {
    const ToolRun r = tool(settings + std::vector<std::string>{"--plot", path("p.png"), path("in.wav"), path("out.wav")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    cairo_surface_t* png = cairo_image_surface_create_from_png(path("p.png").c_str());
    EXPECT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    const auto* px = cairo_image_surface_get_data(png);
    const int stride = cairo_image_surface_get_stride(png);
    int gain = 0, curve = 0;
    for (int y = 72; y < 528; ++y)
      for (int x = 82; x < 1358; ++x) {
        const uint32_t v = *reinterpret_cast<const uint32_t*>(px + y * stride + 4 * x);
        const unsigned red = (v >> 16) & 255, g = (v >> 8) & 255, b = v & 255;
        const bool second = red > 140 && red < 190 && g < 90 && b > 150;
        gain += second && x < 938 && y > 372;
        curve += second && x > 1042;
      }
    cairo_surface_destroy(png);
    return std::pair{gain, curve};
  };
  const auto [gainApart, curveApart] = purple({"--set", "Dry/Wet=1", "--set", "Threshold ch1=-10", "--set",
                                               "Threshold ch2=-40", "--set", "Ratio ch1=4", "--set", "Ratio ch2=4"});
  EXPECT_GT(gainApart, 300);
  EXPECT_GT(curveApart, 300);
  const auto [gainAlike, curveAlike] = purple(kExpand);
  EXPECT_EQ(gainAlike, 0);
  EXPECT_EQ(curveAlike, 0);
}

TEST_F(RenderTest, PlotShowsLevelsGainAndStaticCurve) {
  write("in.wav", signal(2, 1.0));
  Audio key = signal(1, 1.0, 48000, 3);
  // 12000 samples are a quarter of a second. The key swings between factors 0.05 and 2, a ratio of
  // 40 or about 32 dB, so the level and gain panels have something to draw.
  for (size_t i = 0; i < key.samples.size(); ++i) key.samples[i] *= (i / 12000) % 2 ? 2.0 : 0.05;
  write("key.wav", key);
  const ToolRun r = tool(kExpand + std::vector<std::string>{"--set", "Side-chain=on", "--sidechain", path("key.wav"), "--plot",
                                                        path("p.png"), path("in.wav"), path("out.wav")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  cairo_surface_t* png = cairo_image_surface_create_from_png(path("p.png").c_str());
  // cairo returns a surface object even when loading fails, so the status tells whether there is
  // an image to read.
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(png), 1400);
  EXPECT_EQ(cairo_image_surface_get_height(png), 600);
  // Each panel has drawn pixels of its own colour: blue input, orange key, green gain and curve.
  cairo_surface_flush(png);
  const auto* px = cairo_image_surface_get_data(png);
  // A row may be longer than 4 bytes times the width, so rows are stepped by the stride.
  const int stride = cairo_image_surface_get_stride(png);
  // Counts the pixels of a rectangle that pass the test; the right and bottom edges are not
  // included.
  const auto count = [&](int x0, int y0, int x1, int y1, auto test) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        // cairo keeps a pixel as one 32-bit number in the machine's byte order with red above
        // green above blue, so shifting the whole number works on either byte order.
        const uint32_t v = *reinterpret_cast<const uint32_t*>(px + y * stride + 4 * x);
        n += test((v >> 16) & 255, (v >> 8) & 255, v & 255);
      }
    return n;
  };
  // The three colour tests exclude each other, as blue needs b over 180 where the others cap it at
  // 80 and 120, and orange and green ask for opposite reds. No pixel counts twice.
  const auto blue = [](unsigned red, unsigned, unsigned b) { return b > 180 && red < 120; };
  const auto orange = [](unsigned red, unsigned g, unsigned b) { return red > 200 && g > 100 && g < 180 && b < 80; };
  const auto green = [](unsigned red, unsigned g, unsigned b) { return g > 120 && red < 80 && b < 120; };
  // Input and key share this rectangle and are told apart by colour alone; the gain lies in the
  // one below and the static curve in the one on the right. The bounds are tied to the 1400 by 600
  // layout and must move with it.
  EXPECT_GT(count(82, 72, 938, 318, blue), 500);
  EXPECT_GT(count(82, 72, 938, 318, orange), 500);
  EXPECT_GT(count(82, 372, 938, 528, green), 500);
  EXPECT_GT(count(1042, 72, 1358, 528, green), 300);
  cairo_surface_destroy(png);
}

// The meters' outputs at the end of a steady tone read the static curve: channel 1 above its threshold reduces
// nothing, channel 2 at ratio 2, 6 dB under its threshold, reduces 6 dB; the levels are the tone's.
TEST_F(RenderTest, ReportShowsWhatTheMetersRead) {
  write("tone.wav", tone(2, 1.0, -6.0));
  const ToolRun r = tool({"--set", "Dry/Wet=1", "--set", "Threshold ch1=-20", "--set", "Threshold ch2=0", "--set",
                          "Ratio ch2=2", "--report", path("tone.wav"), path("out.wav")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto atTheEnd = [&](const std::string& title) {
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(title + "  ", 0) == 0) {
        std::istringstream values(line.substr(title.size()));
        double largest = 0, last = 0;
        std::string unit;
        values >> largest >> unit >> last;
        return last;
      }
    ADD_FAILURE() << "no row " << title << " in\n" << r.out;
    return std::nan("");
  };
  EXPECT_NEAR(atTheEnd("Gain reduction ch1"), 0.0, 0.1);
  EXPECT_NEAR(atTheEnd("Gain reduction ch2"), 6.0, 0.1);
  EXPECT_NEAR(atTheEnd("Detector level ch1"), -6.0, 0.1);
  EXPECT_NEAR(atTheEnd("Output level ch2"), -6.0 + 3.0 - 6.0, 0.1);  // a sine's peak is 3 dB over its mean square
}

TEST_F(RenderTest, InfoNamesClassAndBuses) {
  const ToolRun r = tool({"--info"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The parts are matched literally, column padding included. The main input has 4 channels
  // because the key travels as its channels 3 and 4, not on a bus of its own.
  for (const char* part : {"Class:         Tamsor (Audio Module Class, Fx|Dynamics)", "Class ID:      F2AEE70D00DE4F4E51766F7469647279",
                           "0: \"Main Input\", main, 4 channels", "0: \"Output\", main, 2 channels",
                           "Sample sizes:  32-bit, 64-bit", "2: Parallel compression"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

}  // namespace
}  // namespace render::test
