// The X server of the window tests: a private Xvfb per test process, started on a free display before the
// first test and stopped after the last, so the tests never touch the user's desktop and run headless in CI.
// Every X protocol error in the process that no one trapped fails the running test.
#pragma once

#include <string>

namespace x11test {

// The display the private server listens on, e.g. ":7"; set in the environment as DISPLAY too.
const std::string& DisplayName();

// Protocol errors seen so far, on any connection.
int ProtocolErrors();

}  // namespace x11test
