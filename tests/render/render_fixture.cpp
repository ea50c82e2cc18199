/*
 * Runs a command-line program as a child process under chosen conditions, and makes, stores and
 * measures the audio for such runs. Files live in a scratch folder that SetUp creates and TearDown
 * deletes, so the member functions using it need SetUp first. A run builds its arguments, forks,
 * prepares descriptors, limits, mounts and user in the child, and then waits, signals or calls
 * back in the parent before collecting the output. Generated audio goes to disk through write(),
 * and read() brings results back in the form levelDb() measures.
 */
#include "render_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/tamsor-render/atomic_file.h"
#include "tools/tamsor-render/audio_file.h"
#include "tools/tamsor-render/levels.h"

extern char** environ;

namespace render::test {

void RenderTest::SetUp() {
  // A writable array, because mkdtemp() replaces the X's in place.
  char pattern[] = "/tmp/tamsor-render-test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
}

void RenderTest::TearDown() {
  // A test may have made the folder read-only, which would stop its entries from being removed.
  chmod(dir_.c_str(), 0755);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::vector<std::string> RenderTest::files() const {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir_.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

namespace {

// The size of the hidden temporary file written for `target` in `dir`, -1 while there is none.
long temporarySize(const std::string& dir, const std::string& target) {
  long size = -1;
  if (DIR* d = opendir(dir.c_str())) {
    // For "out.wav" this matches names such as ".out.wav.abc".
    const std::string prefix = "." + target + ".";
    while (const dirent* e = readdir(d)) {
      struct stat st {};
      // The file may be renamed or removed between readdir() and stat(); it then counts as absent.
      if (std::string(e->d_name).rfind(prefix, 0) == 0 && stat((dir + "/" + e->d_name).c_str(), &st) == 0)
        size = static_cast<long>(st.st_size);
    }
    closedir(d);
  }
  return size;
}

}  // namespace

// The exit code is the tool's own, 128 plus the signal number if a signal ended it (SIGINT, 2,
// gives 130), or -1 if fork() failed. Codes 123 to 126 come from the child's preparation: pipe,
// mount, user, exec.
ToolRun RenderTest::tool(const std::vector<std::string>& args, const Spawn& how) const {
  std::vector<std::string> all = {TAMSOR_RENDER_EXE};
  if (std::find(args.begin(), args.end(), "--bundle") == args.end()) all.insert(all.end(), {"--bundle", TAMSOR_BUNDLE});
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into the strings of `all`, which must not change from here on.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string outPath = dir_ + "/.stdout", errPath = dir_ + "/.stderr";
  const std::string stdoutPath = how.stdoutTo.empty() ? outPath : how.stdoutTo;
  const pid_t pid = fork();
  if (pid == 0) {
    if (how.stdinFrom.empty()) {
      dup2(open("/dev/null", O_RDONLY), 0);
    } else {
      // Through a pipe, as from another program, so that the tool cannot seek in it.
      int fds[2];
      if (pipe(fds) != 0) _exit(123);
      if (fork() == 0) {
        // Without a read end of its own, the feeder's write fails once the tool has gone, instead
        // of blocking on a full pipe.
        close(fds[0]);
        const int from = open(how.stdinFrom.c_str(), O_RDONLY);
        char buffer[65536];
        for (ssize_t n; (n = ::read(from, buffer, sizeof buffer)) > 0;)
          if (::write(fds[1], buffer, static_cast<size_t>(n)) != n) break;
        _exit(0);
      }
      dup2(fds[0], 0);
      close(fds[0]);
      // While any copy of the write end stays open, the tool never sees the end of its input.
      close(fds[1]);
    }
    dup2(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    if (how.stdoutTo == "-") close(1);
    else dup2(open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    if (how.fileSizeLimit > 0) {
      const rlimit limit{static_cast<rlim_t>(how.fileSizeLimit), static_cast<rlim_t>(how.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Only the standard descriptors go to the tool, so a descriptor limit means the same in every run.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    for (const auto& [limit, value] : {std::pair{RLIMIT_NOFILE, how.openFiles}, {RLIMIT_AS, how.addressSpace}})
      if (value > 0) {
        const rlimit l{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
        setrlimit(limit, &l);
      }
    if (!how.readOnlyFolder.empty()) {
      const std::string at = dir_ + "/" + how.readOnlyFolder;
      // Mounts are made private first, so the new one does not spread out of this namespace. The
      // file must be created before the remount, which forbids writing.
      if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tamsor-test", at.c_str(), "tmpfs", 0, "size=64k") != 0)
        _exit(124);
      close(open((at + "/out.wav").c_str(), O_WRONLY | O_CREAT, 0644));
      if (mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) _exit(124);
    }
    for (const auto& e : how.env) putenv(const_cast<char*>(e.c_str()));
    // The group goes first, since a process that has given up root can no longer change it;
    // mounting, which needs root, is already done.
    if (how.otherUser && getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    execve(argv[0], argv.data(), environ);
    _exit(126);
  }
  ToolRun run{-1, {}, {}};
  if (pid > 0) {
    int status = 0;
    if (how.whileRunning) {
      how.whileRunning(pid);
      for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
        // 10000 waits of 2 ms make the 20 s.
        if (waited == 10000) {
          ADD_FAILURE() << "the tool did not end within 20 s";
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          break;
        }
        usleep(2000);
      }
    } else if (how.signal) {
      // Polls until the work is under way, or the tool ended on its own.
      const std::string folder = how.signalFolder.empty() ? dir_ : dir_ + "/" + how.signalFolder;
      while (waitpid(pid, &status, WNOHANG) == 0) {
        // The size is -1 while there is no temporary file, so a threshold of 0 still waits for one
        // to appear.
        if (temporarySize(folder, how.signalFile) >= how.signalAtBytes) {
          if (how.beforeSignal) how.beforeSignal();
          kill(pid, how.signal);
          waitpid(pid, &status, 0);
          break;
        }
        usleep(2000);
      }
    } else {
      waitpid(pid, &status, 0);
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  }
  const auto slurp = [](const std::string& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  if (how.stdoutTo.empty()) run.out = slurp(outPath);
  run.err = slurp(errPath);
  // Removed so that files() shows only what the test and the tool left.
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return run;
}

void RenderTest::write(const std::string& name, const Audio& audio, int format) const {
  AtomicFile file(path(name));
  AudioWriter w(file, audio.rate, audio.channels, format ? format : SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  w.write(audio.samples.data(), audio.frames());
  w.finish();
  file.commit();
}

Audio RenderTest::read(const std::string& name) const {
  AudioReader r(path(name), "test file");
  Audio a;
  a.rate = r.rate();
  a.channels = r.channels();
  a.samples.resize(static_cast<size_t>(r.frames() * r.channels()));
  r.read(a.samples.data(), r.frames());
  return a;
}

Audio RenderTest::signal(int channels, double seconds, int rate, uint32_t seed) {
  Audio a;
  a.rate = rate;
  a.channels = channels;
  const auto frames = static_cast<size_t>(seconds * rate);
  // Xorshift never leaves a state of zero; the added 1 keeps seed 0 from starting there.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      const double noise = static_cast<double>(x) / 4294967296.0 - 0.5;
      // Noise within 0.1 either way plus a sine of 0.2; channels get 220 Hz, 330 Hz and so on, so
      // swapped channels can be told apart.
      a.samples.push_back(0.2 * noise + 0.2 * std::sin(2 * M_PI * (220.0 + 110 * c) * static_cast<double>(i) / rate));
    }
  return a;
}

Audio RenderTest::tone(int channels, double seconds, double level, int rate) {
  Audio a;
  a.rate = rate;
  a.channels = channels;
  // A sine's mean square is half its squared amplitude, hence the root of 2: -20 dB gives 0.1414
  // and a mean square of 0.01.
  const double amplitude = std::sqrt(2.0) * std::pow(10.0, level / 20.0);
  for (size_t i = 0, n = static_cast<size_t>(seconds * rate); i < n; ++i)
    for (int c = 0; c < channels; ++c)
      a.samples.push_back(amplitude * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / rate));
  return a;
}

// Needs to > from, as the sum is divided by their difference.
double levelDb(const Audio& a, int channel, int64_t from, int64_t to) {
  double sum = 0;
  for (int64_t f = from; f < to; ++f) sum += a.sample(f, channel) * a.sample(f, channel);
  return powerDb(sum / static_cast<double>(to - from));
}

}  // namespace render::test
