// The serve mode: JSON-lines commands on standard input, one reply line each on standard output,
// and the "displays-changed" event. All command handling runs on the main thread; a reader thread
// only queues lines and kicks the main run loop. Every command handler (create_command.h,
// destroy_command.h, window_hit_test.h, status_commands.h) runs on the main thread, is given the
// request's id (null when it has none), and answers exactly once through reply or fail
// (reply_writer.h) before it returns. create, destroy and windowAt are given the whole request
// object too; ping and displays read nothing else of it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "VDVirtualDisplay.h"

// The most virtual displays one serve process makes.
constexpr size_t kMaxOurDisplays = 4;

// The registry of created displays; main thread only. gOurs and gSerials have the same keys,
// gAwake is a subset; at most kMaxOurDisplays entries. Allocated once and never freed, like all
// serve state: `exit` must not destroy what another thread may still touch.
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
