// The serve mode: JSON-lines commands on standard input, one reply line each on standard output,
// and the "displays-changed" event. All command handling runs on the main thread; a reader thread
// only queues lines and kicks the main run loop.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "VDVirtualDisplay.h"
#include "reply.h"

// The registry of created displays; main thread only. gOurs and gSerials have the same keys,
// gAwake is a subset; at most 4 entries. Allocated once and never freed, like all serve state:
// `exit` must not destroy what another thread may still touch.
extern std::map<CGDirectDisplayID, std::shared_ptr<VDVirtualDisplay>>& gOurs;
extern std::map<CGDirectDisplayID, uint32_t>& gSerials;
extern std::set<CGDirectDisplayID>& gAwake;
// Set by a termination signal or a failed write; the command loop shuts down at its next turn.
extern bool gQuit;

// The serve start-up; runs the application's event loop and never returns in practice.
int serveMain();
// Schedules one run of the command loop on the main run loop; any thread.
void kick();
// The command loop (main thread).
void drain();

// The commands with files of their own. Each runs on the main thread, is given the request's id
// (null when it has none) and the whole request object, and answers exactly once through reply or
// fail before it returns.
void createScreen(const JSONValue& id, const JSONValue& request);
void destroyScreen(const JSONValue& id, const JSONValue& request);
void windowAt(const JSONValue& id, const JSONValue& request);
// Removes every created display, puts the arrangement back and exits with status 0.
[[noreturn]] void shutdownAndExit();

// The answer to a command that is not known, also used by commands not built yet.
void failUnknownCommand(const JSONValue& id);
