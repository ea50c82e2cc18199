/*
 * Resolves and vets an output path, then lets its data grow in a hidden temporary file beside the
 * target until a rename puts it in place. The constructor runs checkTarget and resolveTarget,
 * opens the folder and creates the file; the caller then fills it through fd() or a released
 * descriptor and calls commit(), while the destructor clears up whatever was not committed. A
 * fixed table shared by the constructor, commit(), the destructor and the signal handler records
 * the temporaries alive. Separate helpers read a bounded input file and compare two paths.
 */
#include "tools/tamsor-render/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "tools/tamsor-render/errors.h"
#include "tools/tamsor-render/stop.h"

namespace render {

namespace {

// Temporary files alive now, by folder handle and name, so that they go also after their folder was moved; a
// signal handler may only read this, so it is a fixed array.
constexpr int kMaxLive = 8;
char liveNames[kMaxLive][NAME_MAX + 1];
int liveFolders[kMaxLive];
volatile sig_atomic_t liveUsed[kMaxLive];

// With no free slot, or a name too long for one, nothing is recorded, and only the destructor
// removes that file.
void registerLive(int folder, const std::string& name) {
  for (int i = 0; i < kMaxLive; ++i)
    if (!liveUsed[i] && name.size() < sizeof liveNames[i]) {
      std::memcpy(liveNames[i], name.c_str(), name.size() + 1);
      liveFolders[i] = folder;
      // Raised last, so that a handler interrupting the copy skips the half-filled slot.
      liveUsed[i] = 1;
      return;
    }
}

// Must run before the folder handle is closed, since its number, half of the key, can then be
// given to another folder.
void unregisterLive(int folder, const std::string& name) {
  for (int i = 0; i < kMaxLive; ++i)
    if (liveUsed[i] && liveFolders[i] == folder && name == liveNames[i]) liveUsed[i] = 0;
}

std::string errnoText() { return std::strerror(errno); }

// "dir/" of "dir/name", "/" of "/name", "" of "name".
std::string folderOf(const std::string& path) {
  // The slash stays with the folder, so folderOf(p) + nameOf(p) is again p, and "dir/" has an
  // empty name.
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string nameOf(const std::string& path) { return path.substr(folderOf(path).size()); }

std::string fileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string cannotWrite(const std::string& path, const std::string& what) {
  return "cannot write " + (what.empty() ? "" : what + " ") + quoted(path) + ": ";
}

}  // namespace

void removeTemporaryFilesOnSignal() {
  for (int i = 0; i < kMaxLive; ++i)
    if (liveUsed[i]) unlinkat(liveFolders[i], liveNames[i], 0);
}

std::string resolveTarget(const std::string& path) {
  std::string p = path;
  // Ends at the first path readlink refuses: an ordinary file or one that does not exist yet.
  // Forty links may be followed; a forty-first is refused.
  for (int hops = 0;; ++hops) {
    char link[PATH_MAX];
    const ssize_t n = readlink(p.c_str(), link, sizeof link - 1);
    if (n < 0) break;
    if (hops == 40) throw ToolError(kExitOutput, cannotWrite(path, "") + "too many levels of symbolic links");
    const std::string to(link, static_cast<size_t>(n));
    // A relative link counts from the folder that holds it: "out/a.wav" pointing to "b.wav"
    // becomes "out/b.wav".
    p = to[0] == '/' ? to : folderOf(p) + to;
  }
  const std::string folder = folderOf(p);
  char real[PATH_MAX];
  // Only the folder goes through realpath, since the file itself may not exist. If the folder is
  // missing too, the path goes back as it stands and opening the folder reports the error.
  if (!realpath(folder.empty() ? "." : folder.c_str(), real)) return p;
  const std::string dir = real;
  return (dir.back() == '/' ? dir : dir + "/") + nameOf(p);
}

void checkTarget(const std::string& path, const std::string& what) {
  const std::string name = nameOf(path);
  if (name.empty() || name == "." || name == "..")
    throw ToolError(kExitOutput, cannotWrite(path, what) + "not a file name");
  const std::string real = resolveTarget(path);
  struct stat st {};
  if (stat(real.c_str(), &st) != 0) return;  // a new file; its folder is checked when it is created
  if (!S_ISREG(st.st_mode))
    throw ToolError(kExitOutput, cannotWrite(path, what) + "it is " + fileKind(st.st_mode) +
                                     ", and only regular files are written; choose a file name");
  if (access(real.c_str(), W_OK) != 0 && errno == EROFS)
    throw ToolError(kExitOutput, cannotWrite(path, what) + "it lies on a read-only file system; choose a folder elsewhere");
  // Root may write anything, so the mode bits decide what the owner meant.
  if (access(real.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0)
    throw ToolError(kExitOutput, cannotWrite(path, what) + "the file is read-only; make it writable or choose another name");
}

namespace {

// ".NAME.XXXXXX", with NAME shortened (at a character boundary) when the whole would not fit in a folder entry,
// so that every name that can be written can also be written through a temporary file.
std::string temporaryName(const std::string& name, long nameMax, unsigned seed) {
  static const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string stem = name;
  // Eight characters go to the two dots and the six random ones: with a limit of 255, a stem of
  // 247 bytes fills the entry exactly.
  const size_t room = nameMax > 8 ? static_cast<size_t>(nameMax) - 8 : 1;
  if (stem.size() > room) {
    stem.resize(room);
    while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80) stem.pop_back();
    // The loop has dropped the trailing UTF-8 continuation bytes; their lead byte must go as well,
    // or half a character would remain.
    if (!stem.empty() && static_cast<unsigned char>(stem.back()) >= 0xC0) stem.pop_back();
  }
  std::string t = "." + stem + ".";
  // Base 62, lowest digit first: a seed of 63 gives "bbaaaa".
  for (int i = 0; i < 6; ++i, seed /= 62) t.push_back(digits[seed % 62]);
  return t;
}

}  // namespace

AtomicFile::AtomicFile(std::string target, std::string what) : target_(std::move(target)) {
  checkTarget(target_, what);
  resolved_ = resolveTarget(target_);
  const std::string folder = folderOf(resolved_).empty() ? "./" : folderOf(resolved_);
  name_ = nameOf(resolved_);
  const auto refuse = [&](const std::string& why) {
    struct stat link {};
    const bool isLink = lstat(target_.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    const std::string shown = folderOf(isLink ? resolved_ : target_);
    return ToolError(kExitOutput, cannotWrite(target_, what) + "cannot create a file in the folder " +
                                      quoted(shown.empty() ? "." : shown) + ": " + why);
  };
  // O_PATH needs no read permission on the folder, and the handle still serves the openat,
  // renameat and unlinkat calls.
  folder_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) throw refuse(errnoText());
  const long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
  unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(time(nullptr));
  for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
    seed = seed * 1103515245u + 12345u + static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
    // The lowest bits of this kind of generator repeat after a few steps, so they are shifted out.
    const std::string name = temporaryName(name_, nameMax > 0 ? nameMax : NAME_MAX, seed >> 2);
    // O_EXCL makes a taken name fail with EEXIST, which leads to another try; any other error ends
    // the loop. The descriptor is readable too because AudioWriter::finish() reads chunks back
    // through it.
    fd_ = openat(folder_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) temp_ = name;
    else if (errno != EEXIST) break;
  }
  if (fd_ < 0) {
    // Built before close(), which could change errno. The folder is closed by hand because a
    // constructor that throws never gets its destructor run.
    const ToolError e = refuse(errnoText());
    close(folder_);
    folder_ = -1;
    throw e;
  }
  registerLive(folder_, temp_);
  struct stat old {};
  if (fstatat(folder_, name_.c_str(), &old, 0) == 0) {
    // The result replaces the old file, so it keeps what the user had set on it.
    if (fchown(fd_, old.st_uid, old.st_gid) != 0) {
      // Only root may give a file away; others keep their own.
    }
    // Only the permission bits carry over, not setuid, setgid or sticky.
    fchmod(fd_, old.st_mode & 0777);
  } else {
    // A new result should look like any file the user creates.
    const mode_t mask = umask(0);
    // The mask can be read only by setting it, so it is put back at once.
    umask(mask);
    // A umask of 022 gives 0644.
    fchmod(fd_, 0666 & ~mask);
  }
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) close(fd_);
  // Also true after a commit() that threw, so a failed rename leaves no temporary behind.
  if (!committed_ && !temp_.empty()) {
    unlinkat(folder_, temp_.c_str(), 0);
    unregisterLive(folder_, temp_);
  }
  if (folder_ >= 0) close(folder_);
}

int AtomicFile::release_fd() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void AtomicFile::commit() {
  // Skipped after release_fd(): the writer must then have closed the descriptor before the rename.
  if (fd_ >= 0) {
    // EINVAL means that the file does not support syncing, which is no write error.
    const bool ok = fsync(fd_) == 0 || errno == EINVAL;
    const int closed = close(fd_);
    fd_ = -1;
    if (!ok || closed != 0) throw ToolError(kExitOutput, cannotWrite(target_, "") + errnoText());
  }
  // Both names lie in one folder, so the rename is atomic: a reader finds the old file or the
  // complete new one.
  if (renameat(folder_, temp_.c_str(), folder_, name_.c_str()) != 0)
    throw ToolError(kExitOutput, cannotWrite(target_, "") + errnoText());
  committed_ = true;
  unregisterLive(folder_, temp_);
}

void writeAll(AtomicFile& file, const std::vector<unsigned char>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part: if 60000 of 100000 bytes go, the next call starts at 60000 with
    // 40000 left.
    const ssize_t n = write(file.fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ToolError(kExitOutput, cannotWrite(file.target(), "") + errnoText());
    done += static_cast<size_t>(n);
  }
}

std::vector<unsigned char> readWholeFile(const std::string& path, const std::string& what, size_t limit) {
  const auto fail = [&] { return ToolError(kExitInput, "cannot read " + what + " " + quoted(path) + ": " + errnoText()); };
  // A FIFO blocks in open() until a writer comes.
  const BlockingRead blocking;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fail();
  struct Close {
    int fd;
    ~Close() { close(fd); }
  } closeAtEnd{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // fstat succeeded here, so errno has to be set for fail() to name the reason.
    if (S_ISDIR(st.st_mode)) errno = EISDIR;
    throw fail();
  }
  std::vector<unsigned char> bytes;
  unsigned char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw fail();
    if (n == 0) break;
    // A device or an endless pipe would otherwise be read until memory runs out.
    if (static_cast<size_t>(n) > limit - bytes.size())
      throw ToolError(kExitInput, "cannot read " + what + " " + quoted(path) + ": it holds more than " +
                                      std::to_string(limit) + " bytes, more than any " + what + " of this plug-in");
    // The check above keeps bytes.size() at or below limit, so its subtraction cannot wrap;
    // exactly limit bytes are still accepted.
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // Device and inode together identify a file, so hard links match too; a path that cannot be
  // examined matches nothing.
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace render
