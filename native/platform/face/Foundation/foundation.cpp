/*
 * Keeps a per-thread assertion handler over a process-wide default that throws NSException. The
 * main-thread test compares the kernel thread id with the process id. Detached blocks run on their
 * own std::thread.
 */
#include "Foundation/foundation.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace {
// Null means the thread uses the default handler.
thread_local NSAssertionHandler* tHandler = nullptr;
}

NSAssertionHandler* NSAssertionHandler::currentHandler() {
  // Never destroyed: a thread may still assert while the process exits.
  static NSAssertionHandler* defaultHandler = new NSAssertionHandler();
  return tHandler ? tHandler : defaultHandler;
}

void NSAssertionHandler::setCurrentHandler(NSAssertionHandler* handler) { tHandler = handler; }

void NSAssertionHandler::handleFailureInMethod(const std::string& method, const void*, const std::string& file,
                                               long line, const std::string& description) {
  // For example, "bad" from method m at f.cpp:12 becomes the reason "bad (m, f.cpp:12)".
  throw NSException(NSInternalInconsistencyException,
                    description + " (" + method + ", " + file + ":" + std::to_string(line) + ")");
}

// On Linux the main thread's thread id equals the process id.
bool NSThread::isMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

void NSThread::detachNewThreadWithBlock(std::function<void()> block) { std::thread(std::move(block)).detach(); }
