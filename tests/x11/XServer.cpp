/*
 * Registers a global test environment whose set-up forks Xvfb, reads the display number it picked
 * from a pipe, and publishes that number through DisplayName() and DISPLAY. The error handler
 * installed at the end of set-up turns an untrapped protocol error into a test failure and a
 * count. Until set-up has run the name is empty, so code that runs earlier, such as static
 * initialisers, can't use it.
 */
#include "XServer.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace x11test {
namespace {

std::string gDisplay;
int gErrors = 0;

int FailOnError(Display* display, XErrorEvent* e) {
  char text[256] = {};
  XGetErrorText(display, e->error_code, text, sizeof text);
  ++gErrors;
  ADD_FAILURE() << "X protocol error: " << text << " (request " << int(e->request_code) << "." << int(e->minor_code)
                << ", resource 0x" << std::hex << e->resourceid << ")";
  // Xlib ignores the result; returning, where its default handler exits, lets the test run on.
  return 0;
}

class Xvfb : public ::testing::Environment {
 public:
  void SetUp() override {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a crashed test
      close(ready[0]);
      const std::string fd = std::to_string(ready[1]);
      const char* depth = std::getenv("TAMSOR_TEST_XVFB_DEPTH");
      const std::string screen = std::string("1600x1600x") + (depth ? depth : "24");
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      std::perror("Xvfb");
      // Skips the exit handlers and buffered output copied from the test process by fork.
      _exit(127);
    }
    // With this end open, read would never report end of file when the child dies without writing.
    close(ready[1]);
    // Xvfb writes its display number once it accepts connections.
    char number[16] = {};
    ssize_t n = 0, got;
    while (n < static_cast<ssize_t>(sizeof number) - 1 && (got = read(ready[0], number + n, 1)) == 1 &&
           number[n] != '\n')
      ++n;
    close(ready[0]);
    ASSERT_GT(n, 0) << "Xvfb did not start (is it installed? scripts/setup.sh installs it)";
    number[n] = 0;
    gDisplay = std::string(":") + number;
    setenv("DISPLAY", gDisplay.c_str(), 1);
    XSetErrorHandler(&FailOnError);
  }

  void TearDown() override {
    // The font caches the editor fills are the process's; a plug-in never frees them, the test program does
    // before the leak check.
    cairo_debug_reset_static_data();
    FcFini();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new Xvfb);

}  // namespace

const std::string& DisplayName() { return gDisplay; }
int ProtocolErrors() { return gErrors; }

}  // namespace x11test
