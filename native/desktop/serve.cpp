/*
 * Runs the serve mode. A detached reader thread appends each input line to gPending under gLock
 * and calls kick. kick schedules drain on the main run loop. drain handles one line at a time and
 * dispatches it by "cmd", pumping the run loop between lines. Termination signals arrive as
 * main-queue dispatch sources that set gQuit. gBusy stops drain from running again while a handler
 * pumps the run loop. drain calls shutdownAndExit once gQuit is set, or once the queue is empty
 * after end of input.
 */
#include "serve.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "CoreGraphics/display_services.h"
#include "Foundation/process_info.h"
#include "Foundation/run_loop.h"
#include "blank_line.h"
#include "command_arguments.h"
#include "create_command.h"
#include "destroy_command.h"
#include "dispatch/dispatch.h"
#include "reply_writer.h"
#include "status_commands.h"
#include "wait_loop.h"
#include "window_hit_test.h"

std::map<CGDirectDisplayID, std::shared_ptr<VDVirtualDisplay>>& gOurs =
    *new std::map<CGDirectDisplayID, std::shared_ptr<VDVirtualDisplay>>();
std::map<CGDirectDisplayID, uint32_t>& gSerials = *new std::map<CGDirectDisplayID, uint32_t>();
std::set<CGDirectDisplayID>& gAwake = *new std::set<CGDirectDisplayID>();
bool gQuit = false;

namespace {

// Never freed: the reader thread may be appending to the queue while `exit` runs.
std::mutex& gLock = *new std::mutex();  // guards gPending and gEOF, nothing else
std::deque<std::string>& gPending = *new std::deque<std::string>();
bool gEOF = false;
// Touched only on the main thread, so it needs no lock.
bool gBusy = false;
// Keeps the signal sources referenced for the life of the process.
std::vector<dispatch_source_t>& gSignalSources = *new std::vector<dispatch_source_t>();
NSActivityTokenRef& gActivity = *new NSActivityTokenRef();

const char* const kNotAnObject = "每行要是一个 JSON 对象";

void failUnknownCommand(const JSONValue& id) {
  fail(id, "INVALID_ARGS", "不认识的命令（ping / create / destroy / displays / windowAt）");
}

void readLines() {
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t n;
  // getline returns -1 at end of input or on error, which ends the loop. Each queued string keeps
  // its trailing newline.
  while ((n = getline(&line, &capacity, stdin)) >= 1) {
    std::string bytes(line, static_cast<size_t>(n));
    {
      std::lock_guard lock(gLock);
      gPending.push_back(std::move(bytes));
    }
    kick();
  }
  free(line);
  {
    std::lock_guard lock(gLock);
    // The EOF flag is set only after the last line is queued, so drain answers every line before
    // it sees end of input.
    gEOF = true;
  }
  kick();
}

void handleLine(const std::string& bytes) {
  auto parsed = NSJSONSerialization::JSONObjectWithData(bytes, 0, nullptr);
  if (!parsed || !parsed->is_object()) {
    // Lines that do not parse, or that are not objects, are rejected with a null id. A blank line
    // is skipped without a reply.
    if (classifyLine(bytes) != LineText::blank) fail(nullptr, "INVALID_ARGS", kNotAnObject);
    return;
  }
  const JSONValue& request = *parsed;
  const JSONValue* idValue = member(request, "id");
  // A request without "id" is answered with a null id.
  JSONValue id = idValue ? *idValue : JSONValue();
  const JSONValue* cmd = member(request, "cmd");
  std::string name = cmd && cmd->is_string() ? cmd->get<std::string>() : std::string();
  // A missing or non-string "cmd" gets the same error as an unknown name.
  if (!cmd || !cmd->is_string()) failUnknownCommand(id);
  else if (name == "ping") handlePing(id);
  else if (name == "displays") handleDisplays(id);
  else if (name == "create") createScreen(id, request);
  else if (name == "destroy") destroyScreen(id, request);
  else if (name == "windowAt") windowAt(id, request);
  else failUnknownCommand(id);
}

}  // namespace

void kick() {
  // The block runs drain on the main thread. CFRunLoopWakeUp makes a sleeping run loop see the
  // block at once.
  CFRunLoopPerformBlock(CFRunLoopGetMain(), kCFRunLoopCommonModes, [] { drain(); });
  CFRunLoopWakeUp(CFRunLoopGetMain());
}

void drain() {
  if (gBusy) return;  // a run further up the stack takes the lines when its command is done
  gBusy = true;
  for (;;) {
    std::string line;
    bool took = false, eof;
    {
      std::lock_guard lock(gLock);
      if (!gPending.empty()) {
        line = std::move(gPending.front());
        gPending.pop_front();
        took = true;
      }
      eof = gEOF;
    }
    // A pending quit wins even over a line just taken. End of input shuts down only once nothing
    // more is queued.
    if (gQuit || (!took && eof)) shutdownAndExit();
    if (!took) {
      gBusy = false;
      return;
    }
    {
      NSAutoreleasePool pool;
      handleLine(line);
    }
    // Signals reach this thread as main-queue tasks, which only a run of the run loop serves: one
    // between two lines, so that a steady flow of quick commands cannot hold a shutdown off.
    pump(0);
  }
}

int serveMain() {
  NSAutoreleasePool outer;
  // With SIGPIPE ignored, writing to a closed standard output makes write fail rather than kill
  // the process, and emit then asks for shutdown.
  signal(SIGPIPE, SIG_IGN);
  NSApplication* app = NSApplication::sharedApplication();
  app->setActivationPolicy(NSApplicationActivationPolicyProhibited);
  // The activity token is kept so the activity stays open while serving; it still allows idle
  // system sleep.
  gActivity = NSProcessInfo::processInfo()->beginActivityWithOptions(NSActivityUserInitiatedAllowingIdleSystemSleep,
                                                                     "Korvane 工作屏");
  CGDisplayRegisterReconfigurationCallback(displaysReconfigured, nullptr);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // The default action is ignored so that the signal does not end the process; the dispatch
    // source still sees it.
    signal(sig, SIG_IGN);
    dispatch_source_t source = dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, sig, 0, dispatch_get_main_queue());
    dispatch_source_set_event_handler(source, [] {
      gQuit = true;
      kick();
    });
    dispatch_resume(source);
    gSignalSources.push_back(source);
  }
  // The reader starts only after the signal sources exist, so any answered line means signals are
  // already handled.
  NSThread::detachNewThreadWithBlock(readLines);
  // Runs the main run loop, which serves kick's blocks, dispatch sources and reconfiguration
  // callbacks.
  app->run();
  return 0;
}
