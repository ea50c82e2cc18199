// Output files that appear only complete: everything is written to a temporary file beside the target,
// which is renamed over the target on commit() and removed otherwise.
#pragma once

#include <string>
#include <vector>

namespace render {

class AtomicFile {
 public:
  // Creates the temporary file in the target's folder. Throws ToolError(kExitOutput) when it cannot.
  explicit AtomicFile(std::string target);
  // Removes the temporary file unless committed.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::string& target() const { return target_; }
  const std::string& tempPath() const { return temp_; }
  // The open descriptor of the temporary file; -1 after release_fd() or commit().
  int fd() const { return fd_; }
  // Hands the descriptor to a writer that closes it itself.
  int release_fd();
  // Flushes, closes and renames the temporary file over the target. Throws ToolError(kExitOutput).
  void commit();

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
};

// Writes all bytes into the temporary file. Throws ToolError(kExitOutput).
void writeAll(AtomicFile& file, const std::vector<unsigned char>& bytes);
// Reads a whole file. Throws ToolError(kExitInput) naming the file when it cannot.
std::vector<unsigned char> readWholeFile(const std::string& path, const std::string& what);

// True when both paths name one existing file (also through links).
bool sameFile(const std::string& a, const std::string& b);

// Removes temporary files that are still open when the process is interrupted by a signal.
void removeTemporaryFilesOnSignal();

}  // namespace render
