// Output files that appear only complete: everything is written to a temporary file beside the target,
// which is renamed over the target on commit() and removed otherwise.
//
// Only regular files are written. A symbolic link is followed and its target replaced, so the link stays;
// an existing folder, device, FIFO or socket, and a read-only file, are refused, never replaced.
#pragma once

#include <string>
#include <vector>

namespace render {

class AtomicFile {
 public:
  // Checks the target (checkTarget) and creates the temporary file beside the file it resolves to, with the
  // mode and owner of the file it replaces. Throws ToolError(kExitOutput) naming the file or its folder.
  explicit AtomicFile(std::string target, std::string what = "");
  // Removes the temporary file unless committed.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::string& target() const { return target_; }
  // The open descriptor of the temporary file; -1 after release_fd() or commit().
  int fd() const { return fd_; }
  // Hands the descriptor to a writer that closes it itself.
  int release_fd();
  // Flushes, closes and renames the temporary file over the target. Throws ToolError(kExitOutput).
  void commit();

 private:
  std::string target_;
  std::string resolved_;
  std::string name_;   // of the file it becomes, in folder_
  std::string temp_;   // name in folder_
  int folder_ = -1;    // the folder, held so that a folder moved meanwhile still gets its file or loses its temporary
  int fd_ = -1;
  bool committed_ = false;
};

// Writes all bytes into the temporary file. Throws ToolError(kExitOutput).
void writeAll(AtomicFile& file, const std::vector<unsigned char>& bytes);
// Reads a whole file of at most `limit` bytes. Throws ToolError(kExitInput) naming the file when it cannot, or when
// it holds more.
std::vector<unsigned char> readWholeFile(const std::string& path, const std::string& what, size_t limit = 1 << 26);

// The file that writing `path` replaces: symbolic links followed (a dangling one to the file it would create)
// and the folder made absolute, so that two spellings of one target compare equal before it exists.
// Throws ToolError(kExitOutput) for a loop of links.
std::string resolveTarget(const std::string& path);
// Refuses, before any work, a target that AtomicFile would refuse: a folder, a device, FIFO or socket, or a
// read-only file. `what` names its role in the message ("output", "plot"). Throws ToolError(kExitOutput).
void checkTarget(const std::string& path, const std::string& what);

// True when both paths name one existing file (also through links).
bool sameFile(const std::string& a, const std::string& b);

// Removes temporary files that are still open; safe to call from a signal handler.
void removeTemporaryFilesOnSignal();

}  // namespace render
