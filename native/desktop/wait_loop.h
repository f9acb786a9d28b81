// The only ways the serve mode waits: by running the main run loop, never by sleeping,
// so signals, reconfiguration callbacks, events and new input lines are served meanwhile.
#pragma once

#include <functional>

// Runs the main run loop (one application event, then the run loop) for `seconds`.
void pump(double seconds);

// Tests `condition` now and after every 50 ms pump until it holds or 4 s have passed;
// returns the result of the last test.
bool waitUntil(const std::function<bool()>& condition);
