#include "tools/tamsor-render/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "tools/tamsor-render/errors.h"

namespace render {

namespace {

// Temporary files alive now; a signal handler may only read this, so it is a fixed array.
constexpr int kMaxLive = 8;
char liveTemps[kMaxLive][4096];
volatile sig_atomic_t liveUsed[kMaxLive];

void registerLive(const std::string& path) {
  for (int i = 0; i < kMaxLive; ++i)
    if (!liveUsed[i] && path.size() < sizeof liveTemps[i]) {
      std::memcpy(liveTemps[i], path.c_str(), path.size() + 1);
      liveUsed[i] = 1;
      return;
    }
}

void unregisterLive(const std::string& path) {
  for (int i = 0; i < kMaxLive; ++i)
    if (liveUsed[i] && path == liveTemps[i]) liveUsed[i] = 0;
}

std::string errnoText() { return std::strerror(errno); }

}  // namespace

void removeTemporaryFilesOnSignal() {
  for (int i = 0; i < kMaxLive; ++i)
    if (liveUsed[i]) unlink(liveTemps[i]);
}

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
  const auto slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  if (name.empty()) throw ToolError(kExitOutput, "cannot write " + quoted(target_) + ": not a file name");
  std::string pattern = dir + "." + name + ".XXXXXX";
  fd_ = mkstemp(pattern.data());
  if (fd_ < 0) throw ToolError(kExitOutput, "cannot write " + quoted(target_) + ": " + errnoText());
  temp_ = pattern;
  registerLive(temp_);
  // mkstemp makes the file private; the result should look like any file the user creates.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_) {
    unlink(temp_.c_str());
    unregisterLive(temp_);
  }
}

int AtomicFile::release_fd() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void AtomicFile::commit() {
  if (fd_ >= 0) {
    const bool ok = fsync(fd_) == 0 || errno == EINVAL;
    const int closed = close(fd_);
    fd_ = -1;
    if (!ok || closed != 0) throw ToolError(kExitOutput, "cannot write " + quoted(target_) + ": " + errnoText());
  }
  if (std::rename(temp_.c_str(), target_.c_str()) != 0)
    throw ToolError(kExitOutput, "cannot write " + quoted(target_) + ": " + errnoText());
  committed_ = true;
  unregisterLive(temp_);
}

void writeAll(AtomicFile& file, const std::vector<unsigned char>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(file.fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ToolError(kExitOutput, "cannot write " + quoted(file.target()) + ": " + errnoText());
    done += static_cast<size_t>(n);
  }
}

std::vector<unsigned char> readWholeFile(const std::string& path, const std::string& what) {
  const auto fail = [&] { return ToolError(kExitInput, "cannot read " + what + " " + quoted(path) + ": " + errnoText()); };
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fail();
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) errno = EISDIR;
    const ToolError e = fail();
    close(fd);
    throw e;
  }
  std::vector<unsigned char> bytes;
  unsigned char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const ToolError e = fail();
      close(fd);
      throw e;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  close(fd);
  return bytes;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace render
