// Audio files through libsndfile: reading any format it knows, writing the container named by the file's
// extension with a chosen sample format. Samples are doubles, interleaved, full scale ±1.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tamsor-render/atomic_file.h"

namespace render {

class AudioReader {
 public:
  // `what` names the file's role in messages ("input", "side-chain key"). Throws ToolError(kExitInput).
  AudioReader(const std::string& path, const std::string& what);
  ~AudioReader();
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  const std::string& path() const { return path_; }
  int channels() const { return info_.channels; }
  int rate() const { return info_.samplerate; }
  // The frames the header gives; 0 when the length is not known (see lengthKnown()).
  int64_t frames() const { return info_.frames; }
  // False for a stream that states no length, such as Ogg read through a pipe or cut short.
  bool lengthKnown() const { return lengthKnown_; }
  // The frames the file's header promises, never fewer than frames(); more when the file was cut short.
  int64_t promisedFrames() const { return promised_; }
  // Bytes that follow a data chunk that says it is empty, which are not read; 0 normally.
  int64_t unreadBytes() const { return unreadBytes_; }
  int format() const { return info_.format; }  // libsndfile major | subformat
  // Reads up to `frames` frames; answers how many were read, fewer only at the end of the file.
  int64_t read(double* interleaved, int64_t frames);

 private:
  std::string path_;
  std::string what_;
  SF_INFO info_{};
  SNDFILE* file_ = nullptr;
  bool lengthKnown_ = true;
  int64_t promised_ = 0;
  int64_t unreadBytes_ = 0;
};

class AudioWriter {
 public:
  // Writes into `file`'s temporary file; `format` is a libsndfile major | subformat that passed
  // outputFormat(). Formats of integers clip instead of wrapping, and take a sample that is no finite number as 0.
  // Throws ToolError(kExitOutput).
  AudioWriter(AtomicFile& file, int rate, int channels, int format);
  ~AudioWriter();
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  void write(const double* interleaved, int64_t frames);
  // Completes the file (header, trailing blocks); the AtomicFile is then ready to commit.
  void finish();

  int64_t framesWritten() const { return written_; }
  // Samples beyond full scale that a format of integers clipped, and samples that were no finite number.
  int64_t clippedSamples() const { return clipped_; }
  int64_t nonFiniteSamples() const { return nonFinite_; }

 private:
  AtomicFile& file_;
  int channels_;
  int format_;
  SNDFILE* sf_ = nullptr;
  int64_t written_ = 0, clipped_ = 0, nonFinite_ = 0;
  std::vector<double> scratch_;
};

// False for the formats of which libsndfile cannot write a valid file without a frame (FLAC, MP3, Opus).
bool canBeEmpty(int format);

// The libsndfile format to write `path` with: the container from its extension, the sample format from
// `sampleFormat` ("pcm8", "pcm16", "pcm24", "pcm32", "float", "double"; empty: the input's, or the nearest the
// container holds; .opus: Ogg Opus at the rates it allows). Throws ToolError(kExitUsage) naming the extension,
// sample format or rate that does not fit.
int outputFormat(const std::string& path, const std::string& sampleFormat, int inputFormat, int channels,
                 int rate = 48000);

// "WAV, 24-bit PCM" for messages and --info style output.
std::string describeFormat(int format);

}  // namespace render
