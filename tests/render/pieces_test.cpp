// The render tool's pieces that need no plug-in: the preset file format, the command line, output formats and
// files that appear only when complete.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "render_fixture.h"
#include "tools/tamsor-render/atomic_file.h"
#include "tools/tamsor-render/audio_file.h"
#include "tools/tamsor-render/errors.h"
#include "tools/tamsor-render/levels.h"
#include "tools/tamsor-render/options.h"
#include "tools/tamsor-render/plot.h"
#include "tools/tamsor-render/progress.h"
#include "tools/tamsor-render/vstpreset.h"

namespace render::test {
namespace {

// Upper case is the form decodePreset() returns, so ids read from a file in lower case compare
// equal to this.
const char* kTamsorId = "F2AEE70D00DE4F4E51766F7469647279";

// Reads n bytes, at most 8, lowest first: {1, 2} gives 0x0201 = 513. Each byte is widened before
// the shift, which would overflow an int from the fifth byte on. The caller must keep at + n
// within b.
uint64_t le(const Bytes& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint64_t{b[at + i]} << (8 * i);
  return v;
}

// Passes only if f throws a ToolError with this code and a message containing part. An exception
// of another type is not caught here and fails the test through the framework.
void expectError(const std::function<void()>& f, ExitCode code, const std::string& part) {
  try {
    f();
    ADD_FAILURE() << "no error, expected one containing \"" << part << "\"";
  } catch (const ToolError& e) {
    EXPECT_EQ(e.code(), code) << e.what();
    EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
  }
}

TEST(PresetFile, LaysOutHeaderChunksAndListLittleEndian) {
  const Bytes record = {1, 2, 3, 4, 5};
  const Bytes b = encodePreset({kTamsorId, {}, record});
  // Header 48, record 5, list tag and entry count 4 each, two entries of 20: 101 bytes.
  ASSERT_EQ(b.size(), 48u + 5u + 4 + 4 + 2 * 20);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "VST3");
  EXPECT_EQ(le(b, 4, 4), 1u);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 40), kTamsorId);
  // The header is tag 4, version 4, class id 32 and this offset 8, so data starts at 48 and the
  // 5-byte record puts the list at 53.
  const size_t list = le(b, 40, 8);
  EXPECT_EQ(list, 53u);
  EXPECT_EQ(std::string(b.begin() + list, b.begin() + list + 4), "List");
  EXPECT_EQ(le(b, list + 4, 4), 2u);
  // An empty "Comp" first, then "Cont" with the record.
  EXPECT_EQ(std::string(b.begin() + list + 8, b.begin() + list + 12), "Comp");
  // An entry is id 4, offset 8, size 8. The first starts at list + 8, so its size is at list + 20;
  // the second starts at list + 28.
  EXPECT_EQ(le(b, list + 20, 8), 0u);
  EXPECT_EQ(std::string(b.begin() + list + 28, b.begin() + list + 32), "Cont");
  EXPECT_EQ(le(b, list + 32, 8), 48u);
  EXPECT_EQ(le(b, list + 40, 8), 5u);
  EXPECT_EQ(Bytes(b.begin() + 48, b.begin() + 53), record);
}

TEST(PresetFile, ReadsBackWhatItWritesAndSkipsOtherChunks) {
  const PresetFile original{kTamsorId, {9, 8, 7}, {1, 2, 3, 4}};
  const PresetFile back = decodePreset(encodePreset(original), "p.vstpreset");
  EXPECT_EQ(back.classId, original.classId);
  EXPECT_EQ(back.component, original.component);
  EXPECT_EQ(back.controller, original.controller);

  // Another writer's order: an "Info" chunk, then "Cont", and no "Comp"; lower-case hex in the class id.
  Bytes b = {'V', 'S', 'T', '3', 1, 0, 0, 0};
  const std::string id = "f2aee70d00de4f4e51766f7469647279";
  b.insert(b.end(), id.begin(), id.end());
  // The list offset as eight little-endian bytes: 48 + 3 + 2 = 53 fits the lowest one, the rest
  // are zero.
  for (int i = 0; i < 8; ++i) b.push_back(i == 0 ? 48 + 3 + 2 : 0);
  b.insert(b.end(), {'<', 'x', '>', 42, 43});
  b.insert(b.end(), {'L', 'i', 's', 't', 2, 0, 0, 0});
  // Appends one 20-byte list entry; offset counts from the start of the file, not from the end of
  // the header.
  const auto entry = [&](const char* cid, uint64_t offset, uint64_t size) {
    b.insert(b.end(), cid, cid + 4);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(offset >> (8 * i)));
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(size >> (8 * i)));
  };
  // "Info" covers bytes 48 to 50 and "Cont" 51 and 52, so a reader that assumed the state starts
  // at 48 would return the wrong bytes.
  entry("Info", 48, 3);
  entry("Cont", 51, 2);
  const PresetFile read = decodePreset(b, "other.vstpreset");
  EXPECT_EQ(read.classId, kTamsorId);
  EXPECT_TRUE(read.component.empty());
  EXPECT_EQ(read.controller, (Bytes{42, 43}));
}

TEST(PresetFile, RefusesDamagedFilesNamingThem) {
  // With a 196-byte controller state the list starts at 244 and the file ends at 292; the damage
  // below is chosen against these numbers.
  const Bytes good = encodePreset({kTamsorId, {}, Bytes(196, 0)});
  const size_t list = le(good, 40, 8);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* message;
  };
  // Offset bytes FF FF give 65535, past byte 292. Nine entries need 180 bytes where 40 exist. F0
  // in the second size byte turns 196 into 61636. The all-ones size is the subtle one: 48 plus it
  // wraps round to 47, so a plain test of offset + size against the file length would let it pass.
  // The last case renames both entries, since either state chunk alone is enough.
  const Case cases[] = {
      {"too short", [](Bytes& b) { b.resize(20); }, "not a .vstpreset"},
      {"wrong magic", [](Bytes& b) { b[0] = 'X'; }, "not a .vstpreset"},
      {"class id not hex", [](Bytes& b) { b[12] = 'G'; }, "32 hex digits"},
      {"list offset past the end", [](Bytes& b) { b[40] = 0xFF; b[41] = 0xFF; }, "chunk list"},
      {"list without its tag", [&](Bytes& b) { b[list] = 'l'; }, "chunk list"},
      {"more entries than bytes", [&](Bytes& b) { b[list + 4] = 9; }, "cut short"},
      {"chunk outside the file", [&](Bytes& b) { b[list + 41] = 0xF0; }, "outside the file"},
      {"size that overflows", [&](Bytes& b) { for (int i = 0; i < 8; ++i) b[list + 40 + i] = 0xFF; }, "outside the file"},
      {"no state chunk", [&](Bytes& b) { b[list + 8] = 'X'; b[list + 28] = 'X'; }, "it holds no component or controller"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy each time, so that damage does not add up and hide which check answered.
    Bytes b = good;
    c.damage(b);
    expectError([&] { decodePreset(b, "damaged.vstpreset"); }, kExitInput, c.message);
    // Decoded a second time for the other half of the message: the prefix that names the file.
    expectError([&] { decodePreset(b, "damaged.vstpreset"); }, kExitInput, "cannot read preset 'damaged.vstpreset': ");
  }
}

TEST(PresetFile, ClassIdTextIsTheFourWordsInHex) {
  // Bytes from 0x80 up are negative where char is signed, and would print as FFFFFFF2 if widened
  // with their sign. The zero byte shows that the id is not read as a C string, and 0D that
  // leading zeros stay.
  const char bytes[16] = {'\xF2', '\xAE', '\xE7', '\x0D', '\x00', '\xDE', '\x4F', '\x4E',
                          '\x51', '\x76', '\x6F', '\x74', '\x69', '\x64', '\x72', '\x79'};
  EXPECT_EQ(classIdText(bytes), kTamsorId);
}

TEST(CommandLine, ReadsEveryOption) {
  // Mixes short and long names, values after "=" and as the next argument, and a flag directly
  // before the files, which must not swallow one of them.
  const Options o = parseOptions({"-b", "x.vst3", "--sidechain=key.wav", "-s", " Threshold ch1 = -24 ", "--set",
                                  "Dry/Wet=1", "-p", "2", "--load", "a.vstpreset", "--save", "b.state", "--block", "64",
                                  "--precision", "32", "--format", "pcm24", "--plot", "p.png", "-q", "--report", "in.wav", "out.flac"});
  EXPECT_EQ(o.bundle, "x.vst3");
  EXPECT_EQ(o.sidechain, "key.wav");
  ASSERT_EQ(o.settings.size(), 2u);
  EXPECT_EQ(o.settings[0].title, "Threshold ch1");
  // Blanks around the title, the "=" and the value are dropped, while the one inside the title
  // stays.
  EXPECT_EQ(o.settings[0].value, "-24");
  EXPECT_EQ(o.settings[1].title, "Dry/Wet");
  EXPECT_EQ(o.preset, "2");
  EXPECT_EQ(o.loadState, "a.vstpreset");
  EXPECT_EQ(o.saveState, "b.state");
  EXPECT_EQ(o.blockSize, 64);
  EXPECT_EQ(o.precision, 32);
  EXPECT_EQ(o.format, "pcm24");
  EXPECT_EQ(o.plot, "p.png");
  EXPECT_TRUE(o.quiet);
  EXPECT_TRUE(o.report);
  EXPECT_EQ(o.input, "in.wav");
  EXPECT_EQ(o.output, "out.flac");
  // After "--" a leading dash no longer marks an option, so such file names can be given.
  EXPECT_EQ(parseOptions({"--", "-odd.wav", "out.wav"}).input, "-odd.wav");
}

TEST(CommandLine, NamesWhatIsWrong) {
  // Each message is only a part of the full text. The number cases cover a value just under the
  // range and one with trailing characters, which a lenient conversion would read as 12. The last
  // two show that a listing gives the parser something to do, but not a render to plot or report
  // on.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--frobnicate", "a.wav", "b.wav"}, "unknown option '--frobnicate'"},
      {{"a.wav", "b.wav", "--set"}, "--set needs a value"},
      {{"--set", "Threshold ch1", "a.wav", "b.wav"}, "\"TITLE=VALUE\""},
      {{"--set", "=3", "a.wav", "b.wav"}, "\"TITLE=VALUE\""},
      {{"--block", "0", "a.wav", "b.wav"}, "--block takes a whole number from 1 to 65536, not '0'"},
      {{"--block", "12x", "a.wav", "b.wav"}, "not '12x'"},
      {{"--precision", "16", "a.wav", "b.wav"}, "--precision takes 32 or 64"},
      {{"--quiet=yes", "a.wav", "b.wav"}, "--quiet takes no value"},
      {{"a.wav"}, "missing OUTPUT"},
      {{"a.wav", "b.wav", "c.wav"}, "unexpected argument 'c.wav'"},
      {{}, "nothing to do"},
      {{"--plot", "p.png", "--list-params"}, "--plot needs INPUT and OUTPUT"},
      {{"--report", "--info"}, "--report needs INPUT and OUTPUT"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    expectError([&] { parseOptions(args); }, kExitUsage, message);
  }
}

// The empty subclass gives these tests a suite name of their own while keeping the scratch folder.
class AudioFileTest : public RenderTest {};

TEST(OutputFormat, FollowsExtensionAndSampleFormat) {
  const int pcm24Wav = SF_FORMAT_WAV | SF_FORMAT_PCM_24, floatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  // The third argument is the input's format: with no sample format asked for, the output keeps
  // the input's where its container can.
  EXPECT_EQ(outputFormat("o.wav", "", pcm24Wav, 2), pcm24Wav);
  // The extension counts in either case, and a dot in a folder's name is not taken for one.
  EXPECT_EQ(outputFormat("dir.x/o.WAV", "", floatWav, 2), floatWav);
  EXPECT_EQ(outputFormat("o.flac", "", floatWav, 2), SF_FORMAT_FLAC | SF_FORMAT_PCM_24);  // FLAC holds no floats
  EXPECT_EQ(outputFormat("o.aif", "double", pcm24Wav, 2), SF_FORMAT_AIFF | SF_FORMAT_DOUBLE);
  EXPECT_EQ(outputFormat("o.wav", "pcm8", floatWav, 1), SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
  EXPECT_EQ(outputFormat("o.flac", "pcm16", floatWav, 2), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  expectError([] { outputFormat("o.flac", "float", 0, 2); }, kExitUsage, ".flac files cannot hold float samples");
  expectError([] { outputFormat("o.wav", "pcm12", 0, 2); }, kExitUsage, "unknown sample format 'pcm12'");
  expectError([] { outputFormat("o.xyz", "", 0, 2); }, kExitUsage, "cannot tell the file type of output 'o.xyz'");
  expectError([] { outputFormat("o", "", 0, 2); }, kExitUsage, "cannot tell the file type");
  // 24-bit PAF is written in blocks of 10 frames, which changes the length.
  expectError([] { outputFormat("o.paf", "pcm24", 0, 2); }, kExitUsage, ".paf files cannot hold pcm24 samples");
  // A sample format merely inherited from the input gives way to one the container can hold; the
  // same one asked for by name is refused above.
  EXPECT_EQ(outputFormat("o.paf", "", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2), SF_FORMAT_PAF | SF_FORMAT_PCM_16);
}

TEST(OutputFormat, EightBitSamplesTakeTheContainersKindAndOpusItsRates) {
  // WAV stores 8-bit samples unsigned and AIFF signed, so carrying the input's subformat over
  // unchanged would make an invalid pair.
  EXPECT_EQ(outputFormat("o.aiff", "", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2), SF_FORMAT_AIFF | SF_FORMAT_PCM_S8);
  EXPECT_EQ(outputFormat("o.wav", "", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 2), SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
  // The last argument is the sample rate; 24000 is one of the few that Opus accepts.
  EXPECT_EQ(outputFormat("o.opus", "", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 24000), SF_FORMAT_OGG | SF_FORMAT_OPUS);
  expectError([] { outputFormat("o.opus", "pcm16", 0, 2); }, kExitUsage, ".opus files hold Opus only");
}

// Files of 0 to 3 frames, in every container and sample format the tool writes, read back as written. A container
// that cannot hold an empty file is one the tool refuses for an empty input instead.
TEST_F(AudioFileTest, VeryShortFilesReadBackInEveryFormat) {
  // libsndfile gives one extension for each major format, so those that select a codec inside a
  // container are added by hand.
  std::vector<std::string> extensions = {"opus", "mp3"};
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    // On the way in, format is the index of the entry asked for; the call replaces it with the
    // format itself and fills in the extension.
    info.format = i;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info);
    extensions.push_back(info.extension);
  }
  // Three stereo frames. All values are multiples of 1/16, so even 8-bit samples can represent
  // them.
  const double samples[] = {0.5, -0.25, 0.125, -0.75, 0.0625, 0.375};
  int checked = 0;
  for (const std::string& ext : extensions)
    for (const char* name : {"", "pcm8", "pcm16", "pcm24", "pcm32", "float", "double"}) {
      int format = 0;
      try {
        format = outputFormat("o." + ext, name, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2);
      } catch (const ToolError&) {
        continue;  // refused with a message before any work
      }
      const int sub = format & SF_FORMAT_SUBMASK;
      // For these codecs only the frame counts are checked, as the sample values may change.
      const bool lossy = sub == SF_FORMAT_VORBIS || sub == SF_FORMAT_OPUS || sub == SF_FORMAT_MPEG_LAYER_III;
      // The step of each format; the companded and adaptive kinds only come near.
      const double step = sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 ? 1.0 / 128
                          : sub == SF_FORMAT_PCM_16                         ? 1.0 / 32768
                          : sub == SF_FORMAT_PCM_24 || sub == SF_FORMAT_PCM_32 || sub == SF_FORMAT_FLOAT ? 1e-7
                          : sub == SF_FORMAT_DOUBLE ? 0.0
                                                    : 0.05;
      for (int frames = 0; frames < 4; ++frames) {
        if (frames == 0 && !canBeEmpty(format)) continue;
        SCOPED_TRACE("o." + ext + " " + describeFormat(format) + ", " + std::to_string(frames) + " frames");
        const std::string file = path("o." + ext);
        {
          // The inner scope ends writer and file before the reading starts; finish() must precede
          // commit(), which puts the file under its final name.
          AtomicFile f(file);
          AudioWriter w(f, 48000, 2, format);
          w.write(samples, frames);
          w.finish();
          f.commit();
        }
        SF_INFO in{};
        // Raw files have no header, so rate, channels and format must be supplied; for other types
        // libsndfile wants the format zero on reading.
        if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) in = {0, 48000, 2, format, 0, 0};
        SNDFILE* r = sf_open(file.c_str(), SFM_READ, &in);
        ASSERT_NE(r, nullptr) << sf_strerror(nullptr);
        double back[64] = {};
        // Asks for 16 frames where at most 3 were written, so padding added by a container shows
        // up as extra frames.
        const sf_count_t got = sf_readf_double(r, back, 16);
        sf_close(r);
        EXPECT_EQ(in.frames, frames);
        EXPECT_EQ(got, frames);
        // Bounded by what was really read, so a short read is reported by the counts above and not
        // again as wrong samples.
        for (int k = 0; !lossy && k < 2 * std::min<int>(frames, static_cast<int>(got)); ++k)
          EXPECT_NEAR(back[k], samples[k], step) << "sample " << k;
        unlink(file.c_str());
        ++checked;
      }
    }
  // Refused formats are skipped silently, so without this the test would pass if all were refused.
  // Four lengths at most per format mean more than 50 combinations.
  EXPECT_GT(checked, 200) << "formats tried";
}

TEST(Quoting, EscapesWhatWouldBreakTheMessage) {
  EXPECT_EQ(quoted("plain name.wav"), "'plain name.wav'");
  // Quote and backslash are both escaped, so the closing quote stays unambiguous.
  EXPECT_EQ(quoted("it's"), "'it\\'s'");
  EXPECT_EQ(quoted("a\\b"), "'a\\\\b'");
  EXPECT_EQ(quoted("two\nlines\ttab\r"), "'two\\nlines\\ttab\\r'");
  EXPECT_EQ(quoted(std::string("bell\a del\x7f")), "'bell\\x07 del\\x7f'");
  // These bytes are negative where char is signed; a bare "less than a space" test would escape
  // them as control characters.
  EXPECT_EQ(quoted("\xC3\xA9t\xC3\xA9"), "'\xC3\xA9t\xC3\xA9'") << "UTF-8 stays as it is";
}

// A stream of unknown length still gives a picture of what was read, in a bounded number of windows.
TEST(LevelTrace, OfUnknownLengthGrowsItsWindow) {
  const int rate = 100;  // 10 ms windows of 1 frame, so the cap is met quickly
  LevelTrace trace(-1, rate);
  const std::vector<double> in(2, 0.5), out(2, 0.25);
  const int64_t frames = 10001;
  for (int64_t f = 0; f < frames; ++f) trace.add(in.data(), 2, nullptr, 0, out.data(), 2, 1);
  const auto levels = trace.inputDb();
  // Windows of 1 frame would need 10001 entries. If the window doubles, 2 frames still need 5001,
  // and 4 frames give 2501, within both bounds.
  EXPECT_LE(levels.size(), 4000u);
  EXPECT_GT(levels.size(), 1000u);
  // The windows must span the whole 100.01 s; the last may be partly filled, hence a tolerance of
  // one window.
  EXPECT_NEAR(trace.windowSeconds() * static_cast<double>(levels.size()), static_cast<double>(frames) / rate,
              trace.windowSeconds());
  // A constant 0.5 has a mean square of 0.25, about -6.02 dB. Merging windows must not shift it,
  // as adding their powers without averaging would.
  for (double l : levels) EXPECT_NEAR(l, 10 * std::log10(0.25), 1e-9);
  for (double g : trace.gainDb(1)) EXPECT_NEAR(g, 10 * std::log10(0.25 * 0.25 / 0.25), 1e-9);
}

TEST(Progress, OfUnknownLengthShowsTheTimeDone) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    // The bar is destroyed before the file is read, so whatever it writes at its end is included.
    ProgressBar bar(-1, 48000, true, f);
    bar.update(3 * 48000);
  }
  std::rewind(f);
  char text[256] = {};
  // One byte is kept back for the terminator that strstr() relies on.
  text[std::fread(text, 1, sizeof text - 1, f)] = '\0';
  std::fclose(f);
  EXPECT_NE(std::strstr(text, "rendering  0:03"), nullptr) << text;
  EXPECT_EQ(std::strstr(text, " / "), nullptr) << "no total: " << text;
}

// Tick labels carry as many decimals as their step, so that a very short file does not label every tick "0.0".
TEST(Plot, TickTextHasTheDecimalsOfItsStep) {
  // A step of 0.001 needs three decimals, even for zero, and 6 needs none. The value -1e-17 is
  // rounding noise around zero, which plain formatting would print as "-0.0".
  const struct {
    double value, step;
    const char* text;
  } cases[] = {{0.002, 0.001, "0.002"}, {0.0, 0.001, "0.000"}, {-12.0, 6.0, "-12"}, {0.5, 0.5, "0.5"},
               {1.2, 0.2, "1.2"},       {60.0, 20.0, "60"},    {-1e-17, 0.1, "0.0"}, {0.00004, 0.00002, "0.00004"}};
  for (const auto& c : cases) EXPECT_EQ(tickText(c.value, c.step), c.text) << c.value << " every " << c.step;
}

class AtomicFileTest : public RenderTest {};

TEST_F(AtomicFileTest, TargetAppearsOnlyOnCommit) {
  const std::string target = path("t.bin");
  {
    AtomicFile f(target);
    writeAll(f, {1, 2, 3});
    // files() lists hidden names too, so this counts the temporary file while the next check shows
    // the target is still absent.
    EXPECT_EQ(files().size(), 1u);  // the temporary file, hidden beside the target
    EXPECT_NE(access(target.c_str(), F_OK), 0);
  }
  EXPECT_TRUE(files().empty()) << "an uncommitted file leaves nothing behind";

  {
    AtomicFile f(target);
    writeAll(f, {4, 5});
    f.commit();
  }
  EXPECT_EQ(readWholeFile(target, "test"), (Bytes{4, 5}));
  {
    AtomicFile f(target);
    // Leaving the scope without commit() drops the new bytes; had the target been opened directly,
    // the old contents would be gone by now.
    writeAll(f, {6});
  }
  EXPECT_EQ(readWholeFile(target, "test"), (Bytes{4, 5})) << "an abandoned rewrite keeps the old file";
  // Construction alone must fail, so a bad output path is reported before any work is done.
  expectError([&] { AtomicFile f(path("no/such/dir/t.bin")); }, kExitOutput, "cannot write");
}

}  // namespace
}  // namespace render::test
