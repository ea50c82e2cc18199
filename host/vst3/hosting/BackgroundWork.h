// Waiting for a plug-in's background work, for hosts that must render reproducibly.
#pragma once

namespace vst3host {

// VST 3 gives a host no way to learn that a plug-in has finished work it started in the background after a
// settings change (Tamsor rebuilds its gain tables so, and processes differently until they are done). An offline
// render therefore first waits until no other thread of this process is running, at most `limit` seconds, so that
// the same settings always render the same samples.
void waitForBackgroundWork(double limit = 10.0);

}  // namespace vst3host
