#include "simulation/worker_thread.h"

#include <pthread.h>
#include <signal.h>

namespace platform {

std::thread startWorkerThread(std::function<void()> body) {
  sigset_t blocked;
  sigfillset(&blocked);
  for (int own : {SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGSYS, SIGPIPE}) sigdelset(&blocked, own);
  // Blocked before the thread exists, so that not even its first instruction can take a signal.
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  struct Restore {
    const sigset_t& mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{previous};
  return std::thread(std::move(body));
}

}  // namespace platform
