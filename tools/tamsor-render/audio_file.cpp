#include "tools/tamsor-render/audio_file.h"

#include <strings.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "tools/tamsor-render/errors.h"
#include "tools/tamsor-render/stop.h"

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

// libsndfile shortens the length of a file cut short to what is there and says so only in its log, where each
// container gives its header's length in a line of its own: the bytes of the sample data (less a few bytes of the
// chunk's own in some) or the frames.
struct LengthLine {
  int major;
  const char* pattern;
  bool frames;  // the number is frames, not bytes
  int64_t overhead;
};
constexpr LengthLine kLengthLines[] = {
    {SF_FORMAT_WAV, " data : %lld", false, 0},       {SF_FORMAT_WAVEX, " data : %lld", false, 0},
    {SF_FORMAT_AIFF, " SSND : %lld", false, 8},      {SF_FORMAT_W64, " data : %lld", false, 24},
    {SF_FORMAT_RF64, " Data size : %lld", false, 0}, {SF_FORMAT_AU, " Data Size : %lld", false, 0},
    {SF_FORMAT_SVX, " BODY : %lld", false, 0},       {SF_FORMAT_AVR, " Frames : %lld", true, 0},
    {SF_FORMAT_MPC2K, " Frames : %lld", true, 0},
};

std::vector<std::string> logLines(SNDFILE* file) {
  std::vector<char> log(16384);
  sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()) - 1);
  std::vector<std::string> lines;
  for (const char* line = log.data(); *line;) {
    const char* end = std::strchr(line, '\n');
    lines.emplace_back(line, end ? end : line + std::strlen(line));
    if (!end) break;
    line = end + 1;
  }
  return lines;
}

int64_t framesPromised(SNDFILE* file, const SF_INFO& info, const std::string& path, bool regular) {
  const int bytes = bytesPerSample(info.format) * info.channels;
  const int major = info.format & SF_FORMAT_TYPEMASK;
  int64_t promised = info.frames;
  if (major == SF_FORMAT_NIST) {
    // Its header is text: "sample_count -i N". A pipe cannot be read twice.
    if (!regular) return promised;
    char header[1025] = {};
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      header[std::fread(header, 1, sizeof header - 1, f)] = '\0';
      std::fclose(f);
    }
    long long n = 0;
    if (const char* at = std::strstr(header, "sample_count -i "); at && std::sscanf(at, "sample_count -i %lld", &n) == 1)
      promised = std::max<int64_t>(promised, n);
    return promised;
  }
  if (bytes == 0) return promised;
  for (const LengthLine& l : kLengthLines) {
    if (l.major != major) continue;
    for (const std::string& line : logLines(file)) {
      long long n = 0;
      // A length of all ones stands for "unknown" in streamed files.
      if (std::sscanf(line.c_str(), l.pattern, &n) != 1 || n <= 0 || n == 0xFFFFFFFFLL) continue;
      promised = std::max<int64_t>(promised, l.frames ? n : (n - l.overhead) / bytes);
      break;
    }
  }
  return promised;
}

// A WAV whose data chunk says 0 bytes although audio follows it (a writer that never finished its header): the
// bytes from that point on, 0 when there are none.
int64_t bytesPastEmptyData(SNDFILE* file, const SF_INFO& info, int64_t fileSize) {
  const int major = info.format & SF_FORMAT_TYPEMASK;
  if (info.frames != 0 || (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX)) return 0;
  bool empty = false;
  for (const std::string& line : logLines(file)) {
    long long n = -1, at = 0;
    if (std::sscanf(line.c_str(), " data : %lld", &n) == 1) empty = n == 0;
    if (empty && std::sscanf(line.c_str(), "*** Unknown chunk marker (%*x) at position %lld", &at) == 1)
      return std::max<int64_t>(0, fileSize - at);
  }
  return 0;
}

}  // namespace

AudioReader::AudioReader(const std::string& path, const std::string& what) : path_(path), what_(what) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw ToolError(kExitInput, "cannot read " + what + " " + quoted(path) + ": it is a folder, not an audio file");
  {
    // A FIFO blocks in open() until a writer comes, a stalled pipe in the header's read.
    const BlockingRead blocking;
    file_ = sf_open(path.c_str(), SFM_READ, &info_);
  }
  if (!file_) throw ToolError(kExitInput, "cannot read " + what + " " + quoted(path) + ": " + sf_strerror(nullptr));
  if (info_.channels < 1 || info_.samplerate < 1) {
    sf_close(file_);
    throw ToolError(kExitInput, "cannot read " + what + " " + quoted(path) + ": no audio channels");
  }
  // libsndfile gives the largest count there is to a stream of unknown length (Ogg cut short or through a pipe).
  lengthKnown_ = info_.frames != SF_COUNT_MAX;
  if (!lengthKnown_) info_.frames = 0;
  struct stat file {};
  const bool regular = stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode);
  promised_ = lengthKnown_ ? framesPromised(file_, info_, path, regular) : 0;
  if (lengthKnown_ && regular) unreadBytes_ = bytesPastEmptyData(file_, info_, file.st_size);
}

AudioReader::~AudioReader() { sf_close(file_); }

int64_t AudioReader::read(double* interleaved, int64_t frames) {
  const BlockingRead blocking;
  const sf_count_t n = sf_readf_double(file_, interleaved, frames);
  if (n < frames && sf_error(file_) != SF_ERR_NO_ERROR)
    throw ToolError(kExitInput, "cannot read " + what_ + " " + quoted(path_) + ": " + sf_strerror(file_));
  return n;
}

namespace {

bool isFloat(int format) {
  const int sub = format & SF_FORMAT_SUBMASK;
  return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

bool isLossy(int format) {
  const int sub = format & SF_FORMAT_SUBMASK;
  return sub == SF_FORMAT_VORBIS || sub == SF_FORMAT_OPUS || sub == SF_FORMAT_MPEG_LAYER_III;
}

// libsndfile 1.2.0 writes an AIFF of floats of under four frames wrong when the PEAK chunk is left out, so AIFF
// keeps it; its timestamp is then cleared, so that two identical renders stay identical files.
bool keepsPeakChunk(int format) { return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF && isFloat(format); }

uint32_t bigEndian32(const unsigned char* b) {
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// Zeroes the timestamp of the PEAK chunk of the AIFF in `fd`. False when the file cannot be read or changed.
bool clearPeakTimestamp(int fd) {
  unsigned char chunk[8];
  off_t at = 12;  // past "FORM", its size and "AIFF"/"AIFC"
  while (pread(fd, chunk, sizeof chunk, at) == static_cast<ssize_t>(sizeof chunk)) {
    const uint32_t size = bigEndian32(chunk + 4);
    if (std::memcmp(chunk, "PEAK", 4) == 0) {
      static const unsigned char zero[4] = {};
      return size >= 8 && pwrite(fd, zero, sizeof zero, at + 8 + 4) == static_cast<ssize_t>(sizeof zero);
    }
    at += 8 + static_cast<off_t>(size) + (size & 1);
  }
  return true;  // no PEAK chunk, nothing to clear
}

}  // namespace

AudioWriter::AudioWriter(AtomicFile& file, int rate, int channels, int format)
    : file_(file), channels_(channels), format_(format) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  sf_ = sf_open_fd(file.fd(), SFM_WRITE, &info, SF_FALSE);
  if (!sf_)
    throw ToolError(kExitOutput, "cannot write " + quoted(file.target()) + ": " + sf_strerror(nullptr));
  sf_command(sf_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // Its timestamp would make two identical renders different files.
  if (!keepsPeakChunk(format)) sf_command(sf_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

// Closes the handle only when finish() has not taken it, as when an exception cuts the writing
// short. The result is dropped, since a destructor should not throw.
AudioWriter::~AudioWriter() {
  if (sf_) sf_close(sf_);
}

void AudioWriter::write(const double* interleaved, int64_t frames) {
  const double* samples = interleaved;
  const size_t count = static_cast<size_t>(frames * channels_);
  if (!isFloat(format_)) {
    // Counted here, since libsndfile clips without a word and turns a NaN into full scale.
    bool finite = true;
    for (size_t i = 0; i < count; ++i) {
      const double v = interleaved[i];
      if (!std::isfinite(v)) finite = false;
      else if (!isLossy(format_) && (v > 1.0 || v < -1.0)) ++clipped_;
    }
    if (!finite) {
      scratch_.assign(interleaved, interleaved + count);
      for (double& v : scratch_)
        if (!std::isfinite(v)) {
          v = 0.0;
          ++nonFinite_;
        }
      samples = scratch_.data();
    }
  } else {
    for (size_t i = 0; i < count; ++i) nonFinite_ += !std::isfinite(interleaved[i]);
  }
  if (sf_writef_double(sf_, samples, frames) != frames)
    throw ToolError(kExitOutput, "cannot write " + quoted(file_.target()) + ": " + sf_strerror(sf_));
  written_ += frames;
}

void AudioWriter::finish() {
  SNDFILE* sf = std::exchange(sf_, nullptr);
  if (sf_close(sf) != 0) throw ToolError(kExitOutput, "cannot write " + quoted(file_.target()) + ": " + sf_strerror(nullptr));
  if (keepsPeakChunk(format_) && !clearPeakTimestamp(file_.fd()))
    throw ToolError(kExitOutput, "cannot write " + quoted(file_.target()) + ": " + std::strerror(errno));
}

bool canBeEmpty(int format) {
  // libsndfile writes nothing at all for these, or a stream without the headers a reader needs.
  const int major = format & SF_FORMAT_TYPEMASK, sub = format & SF_FORMAT_SUBMASK;
  return major != SF_FORMAT_FLAC && major != SF_FORMAT_MPEG && sub != SF_FORMAT_OPUS;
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

bool holds(int format, int channels) {
  // libsndfile writes these in blocks of 10 frames, which lengthens the output and loses a file of 10 or fewer.
  if (format == (SF_FORMAT_PAF | SF_FORMAT_PCM_24)) return false;
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = channels;
  info.format = format;
  return sf_format_check(&info) != 0;
}

// A few frames written into nothing: libsndfile refuses a rate a container cannot hold only when it opens the
// file (FLAC, MP3) or at the first frames (Ogg Vorbis).
sf_count_t discardLength(void*) { return 0; }
sf_count_t discardSeek(sf_count_t, int, void*) { return 0; }
sf_count_t discardRead(void*, sf_count_t, void*) { return 0; }
sf_count_t discardWrite(const void*, sf_count_t count, void*) { return count; }
sf_count_t discardTell(void*) { return 0; }

std::string refusal(int format, int channels, int rate) {
  SF_VIRTUAL_IO io{discardLength, discardSeek, discardRead, discardWrite, discardTell};
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, nullptr);
  if (!f) return sf_strerror(nullptr);
  std::vector<double> silence(static_cast<size_t>(64 * channels), 0.0);
  const bool wrote = sf_writef_double(f, silence.data(), 64) == 64;
  const std::string why = wrote ? "" : sf_strerror(f);
  sf_close(f);
  return why;
}

int checkedRate(int format, const std::string& path, int channels, int rate) {
  // libsndfile's own check of an MP3's rate leaks the encoder it set up, so the rates are checked here first.
  const int mpegRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG && std::find(std::begin(mpegRates), std::end(mpegRates), rate) == std::end(mpegRates))
    throw ToolError(kExitUsage, "." + extensionOf(path) + " files hold only 8000, 11025, 12000, 16000, 22050, 24000, 32000, "
                                    "44100 or 48000 Hz, and the input is at " + std::to_string(rate) + " Hz (output " +
                                    quoted(path) + ")");
  if (const std::string why = refusal(format, channels, rate); !why.empty())
    throw ToolError(kExitUsage, "." + extensionOf(path) + " files (" + describeFormat(format) + ") cannot hold " +
                                    std::to_string(channels) + " channels at " + std::to_string(rate) +
                                    " Hz (output " + quoted(path) + "): " + why);
  return format;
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
    if (!holds(major | sub, channels))
      throw ToolError(kExitUsage, "." + ext + " files cannot hold " + sampleFormat + " samples (output " +
                                      quoted(path) + "); choose another --format");
    return checkedRate(major | sub, path, channels, rate);
  }
  // 8-bit samples are signed in most containers and unsigned in others; keep the size, take the container's kind.
  const int inputSub = inputFormat & SF_FORMAT_SUBMASK;
  const bool eightBit = inputSub == SF_FORMAT_PCM_U8 || inputSub == SF_FORMAT_PCM_S8;
  const int fromInput = major | (eightBit ? subformatFor("pcm8", major) : inputSub);
  if (holds(fromInput, channels)) return checkedRate(fromInput, path, channels, rate);
  for (int sub : {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS, SF_FORMAT_MPEG_LAYER_III})
    if (holds(major | sub, channels)) return checkedRate(major | sub, path, channels, rate);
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
