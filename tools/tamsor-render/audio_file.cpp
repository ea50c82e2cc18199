/*
 * Reads and writes audio through libsndfile and picks the container and sample encoding of an
 * output. Opening a reader also works out how many frames the header promised, which can exceed
 * what a shortened file still holds. A writer works on the descriptor of an AtomicFile: blocks go
 * in through write(), then finish() completes the file before it is committed. outputFormat()
 * weighs the output's extension, the requested sample format and the input's own, asks libsndfile
 * what the container accepts, and returns the format value a writer takes. Failures leave as
 * ToolError with the input, output or usage exit code.
 */
#include "tools/tamsor-render/audio_file.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "tools/tamsor-render/errors.h"

namespace render {

namespace {

// Answers 0 for encodings without a fixed sample size, which framesPromised() takes to mean that
// bytes cannot be turned into frames.
int bytesPerSample(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
  }
}

// libsndfile shortens the length of a file cut short to what is there and says so only in its log, as
// "data : 3072000 (should be 999912)" for the sample data chunk of a WAV ("SSND" of an AIFF, with 8 bytes more).
int64_t framesPromised(SNDFILE* file, const SF_INFO& info) {
  // Bytes per frame: 24-bit stereo gives 3 * 2 = 6, so a promised length of 3072000 bytes is
  // 512000 frames.
  const int bytes = bytesPerSample(info.format) * info.channels;
  if (bytes == 0) return info.frames;
  // Zeroed and filled to one byte less than its size, so the text ends in a null whatever the
  // log's length.
  char log[8192] = {};
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log - 1);
  for (const char* line = log; line && *line; line = std::strchr(line, '\n') ? std::strchr(line, '\n') + 1 : nullptr) {
    long long length = 0;
    const bool wav = std::sscanf(line, " data : %lld (should be", &length) == 1;
    const bool aiff = !wav && std::sscanf(line, " SSND : %lld (should be", &length) == 1;
    const char* end = std::strchr(line, '\n');
    // sscanf answers 1 as soon as the number is read, whether or not "(should be" follows, so the
    // text is looked for again. The search stops at the end of this line; otherwise a later line's
    // remark would be taken for this chunk's.
    if ((wav || aiff) && std::string(line, end ? end : line + std::strlen(line)).find("(should be") != std::string::npos)
      return std::max<int64_t>(info.frames, (length - (aiff ? 8 : 0)) / bytes);
  }
  return info.frames;
}

}  // namespace

AudioReader::AudioReader(const std::string& path, const std::string& what) : path_(path), what_(what) {
  // Checked first so that a folder gets a plain message. When stat itself fails, sf_open fails or
  // succeeds on its own terms and gives the reason.
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw ToolError(kExitInput, "cannot read " + what + " " + quoted(path) + ": it is a folder, not an audio file");
  file_ = sf_open(path.c_str(), SFM_READ, &info_);
  if (!file_) throw ToolError(kExitInput, "cannot read " + what + " " + quoted(path) + ": " + sf_strerror(nullptr));
  if (info_.channels < 1 || info_.samplerate < 1) {
    // The destructor does not run for an object whose constructor throws, so the handle has to be
    // closed here.
    sf_close(file_);
    throw ToolError(kExitInput, "cannot read " + what + " " + quoted(path) + ": no audio channels");
  }
  promised_ = framesPromised(file_, info_);
}

AudioReader::~AudioReader() { sf_close(file_); }

int64_t AudioReader::read(double* interleaved, int64_t frames) {
  const sf_count_t n = sf_readf_double(file_, interleaved, frames);
  // Fewer frames than asked for is the normal end of the file; it becomes a failure only when
  // libsndfile also reports an error.
  if (n < frames && sf_error(file_) != SF_ERR_NO_ERROR)
    throw ToolError(kExitInput, "cannot read " + what_ + " " + quoted(path_) + ": " + sf_strerror(file_));
  return n;
}

// Keeps a reference to `file`, which must therefore outlive the writer.
AudioWriter::AudioWriter(AtomicFile& file, int rate, int channels, int format) : file_(file), channels_(channels) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  // SF_FALSE leaves the descriptor open when libsndfile closes its handle, so the AtomicFile can
  // still use it afterwards.
  sf_ = sf_open_fd(file.fd(), SFM_WRITE, &info, SF_FALSE);
  if (!sf_)
    throw ToolError(kExitOutput, "cannot write " + quoted(file.target()) + ": " + sf_strerror(nullptr));
  sf_command(sf_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // Its timestamp would make two identical renders different files.
  sf_command(sf_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

// Closes the handle only when finish() has not taken it, as when an exception cuts the writing
// short. The result is dropped, since a destructor should not throw.
AudioWriter::~AudioWriter() {
  if (sf_) sf_close(sf_);
}

void AudioWriter::write(const double* interleaved, int64_t frames) {
  if (sf_writef_double(sf_, interleaved, frames) != frames)
    throw ToolError(kExitOutput, "cannot write " + quoted(file_.target()) + ": " + sf_strerror(sf_));
}

// Call it once, after the last write(). The member is cleared before closing, so the destructor
// does not close the handle a second time even when this throws.
void AudioWriter::finish() {
  SNDFILE* sf = std::exchange(sf_, nullptr);
  // Closing still writes data, so a full disk may show only here. The handle is gone by then,
  // hence sf_strerror(nullptr).
  if (sf_close(sf) != 0) throw ToolError(kExitOutput, "cannot write " + quoted(file_.target()) + ": " + sf_strerror(nullptr));
}

namespace {

// Takes what follows the last dot, without the dot, unless that dot belongs to a folder:
// "out.d/mix" has none, "mix.v2.wav" gives "wav".
std::string extensionOf(const std::string& path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

// libsndfile's own table of containers and their extensions, plus common spellings it does not list.
int containerFor(const std::string& ext) {
  static const std::pair<const char*, int> aliases[] = {
      {"wave", SF_FORMAT_WAV}, {"aif", SF_FORMAT_AIFF}, {"aifc", SF_FORMAT_AIFF}, {"ogg", SF_FORMAT_OGG},
      {"snd", SF_FORMAT_AU},   {"mp3", SF_FORMAT_MPEG}, {"opus", SF_FORMAT_OGG}};
  // Case is ignored here and in the table below, so "WAV" and "wav" name the same container.
  for (const auto& [name, major] : aliases)
    if (strcasecmp(name, ext.c_str()) == 0) return major;
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    // The field carries the index in and the container's code out.
    info.format = i;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info);
    if (info.extension && strcasecmp(info.extension, ext.c_str()) == 0) return info.format;
  }
  // Zero stands for an unknown extension; outputFormat() turns it into a usage error.
  return 0;
}

// Maps a --format name to its libsndfile subformat, or 0 for an unknown name. Only pcm8 depends on
// the container: WAV and RF64 store 8-bit samples unsigned, and the others are asked for signed
// ones.
int subformatFor(const std::string& name, int major) {
  if (name == "pcm8") return major == SF_FORMAT_WAV || major == SF_FORMAT_RF64 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
  static const std::pair<const char*, int> names[] = {{"pcm16", SF_FORMAT_PCM_16},
                                                      {"pcm24", SF_FORMAT_PCM_24},
                                                      {"pcm32", SF_FORMAT_PCM_32},
                                                      {"float", SF_FORMAT_FLOAT},
                                                      {"double", SF_FORMAT_DOUBLE}};
  for (const auto& [n, sub] : names)
    if (name == n) return sub;
  return 0;
}

// Asks libsndfile whether the container, encoding and channel count go together. The rate is fixed
// at 48000, so limits on the real rate need their own check, as outputFormat() has for Opus.
bool holds(int format, int channels) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = channels;
  info.format = format;
  return sf_format_check(&info) != 0;
}

}  // namespace

int outputFormat(const std::string& path, const std::string& sampleFormat, int inputFormat, int channels, int rate) {
  const std::string ext = extensionOf(path);
  const int major = containerFor(ext);
  if (!major)
    throw ToolError(kExitUsage, "cannot tell the file type of output " + quoted(path) +
                                    " from its name; use an extension such as .wav, .flac or .aiff");
  // libsndfile keeps the resource fork of these in a second file, which a temporary file cannot carry.
  if (major == SF_FORMAT_SD2)
    throw ToolError(kExitUsage, "." + ext + " (Sound Designer II) files cannot be written (output " + quoted(path) +
                                    "); use .wav, .aiff or .flac");
  // Decided by the extension, because containerFor() gives the same Ogg container for .ogg and
  // .opus. It has to come before the general choice below, which would not insist on the Opus
  // encoding.
  if (strcasecmp(ext.c_str(), "opus") == 0) {
    if (!sampleFormat.empty())
      throw ToolError(kExitUsage, "." + ext + " files hold Opus only; leave out --format " + sampleFormat);
    for (int r : {8000, 12000, 16000, 24000, 48000})
      if (r == rate) return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    throw ToolError(kExitUsage, "." + ext + " files hold only 8000, 12000, 16000, 24000 or 48000 Hz, and the input is at " +
                                    std::to_string(rate) + " Hz (output " + quoted(path) + "); use .ogg");
  }
  if (!sampleFormat.empty()) {
    const int sub = subformatFor(sampleFormat, major);
    if (!sub)
      throw ToolError(kExitUsage, "unknown sample format " + quoted(sampleFormat) +
                                      "; use pcm8, pcm16, pcm24, pcm32, float or double");
    // A known name can still be wrong for the container, such as float in .flac, and gets a
    // different message from an unknown one.
    if (!holds(major | sub, channels))
      throw ToolError(kExitUsage, "." + ext + " files cannot hold " + sampleFormat + " samples (output " +
                                      quoted(path) + "); choose another --format");
    return major | sub;
  }
  // 8-bit samples are signed in most containers and unsigned in others; keep the size, take the container's kind.
  const int inputSub = inputFormat & SF_FORMAT_SUBMASK;
  const bool eightBit = inputSub == SF_FORMAT_PCM_U8 || inputSub == SF_FORMAT_PCM_S8;
  // A signed 8-bit FLAC input going to .wav becomes unsigned 8-bit; other encodings are tried
  // unchanged.
  const int fromInput = major | (eightBit ? subformatFor("pcm8", major) : inputSub);
  if (holds(fromInput, channels)) return fromInput;
  // The order is the preference, and the first encoding the container accepts wins. A double input
  // going to .flac fails as double and as float, then gets 24-bit; the two lossy encodings come
  // last, for containers that take no PCM.
  for (int sub : {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS, SF_FORMAT_MPEG_LAYER_III})
    if (holds(major | sub, channels)) return major | sub;
  throw ToolError(kExitUsage, "." + ext + " files cannot hold " + std::to_string(channels) + " channels (output " +
                                  quoted(path) + ")");
}

// Looks up container and encoding separately, so when one is unknown to libsndfile the other is
// still named.
std::string describeFormat(int format) {
  SF_FORMAT_INFO major{}, sub{};
  major.format = format & SF_FORMAT_TYPEMASK;
  sub.format = format & SF_FORMAT_SUBMASK;
  const bool haveMajor = sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0;
  const bool haveSub = sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0;
  return std::string(haveMajor ? major.name : "unknown container") + ", " + (haveSub ? sub.name : "unknown samples");
}

}  // namespace render
