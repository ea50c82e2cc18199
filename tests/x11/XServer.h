// The X server of the window tests: a private Xvfb per test process, started on a free display before the
// first test and stopped after the last, so the tests never touch the user's desktop and run headless in CI.
// Its screen is 1600 x 1600 at depth 24, or at the depth TAMSOR_TEST_XVFB_DEPTH names. Every X protocol error
// in the process that no one trapped fails the running test.
#pragma once

#include <string>

namespace x11test {

// The display the private server listens on, e.g. ":7"; set in the environment as DISPLAY too.
const std::string& DisplayName();

// Protocol errors seen so far, on any connection.
int ProtocolErrors();

}  // namespace x11test
