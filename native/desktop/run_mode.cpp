#include "run_mode.h"

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

extern char** environ;

namespace {

// The shells' statuses for a program that cannot be found or run, and for one killed by a signal
// (added to the signal's number).
constexpr int kNotFoundStatus = 127;
constexpr int kCannotRunStatus = 126;
constexpr int kSignalStatusBase = 128;

volatile sig_atomic_t gChild = 0;

void forwardSignal(int signal) {
  pid_t child = gChild;
  if (child >= 1) kill(child, signal);
}

using DisclaimFunction = int (*)(posix_spawnattr_t*, int);

}  // namespace

int runMain(int argc, char** argv) {
  // The program follows "run", or "run --".
  int index = (argc > 2 && std::strcmp(argv[2], "--") == 0) ? 3 : 2;
  if (index >= argc) {
    std::fputs("用法：korvane-desktop run -- <程序> [参数…]\n", stderr);
    return EX_USAGE;
  }
  const char* path = argv[index];

  sigset_t forwarded, oldMask;
  sigemptyset(&forwarded);
  sigaddset(&forwarded, SIGHUP);
  sigaddset(&forwarded, SIGINT);
  sigaddset(&forwarded, SIGTERM);
  sigprocmask(SIG_BLOCK, &forwarded, &oldMask);

  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;  // stays ignored
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
  }

  // Ignored (or SA_NOCLDWAIT) by whoever started us, SIGCHLD would let the system reap the child
  // and its status would be lost; the default action keeps it for waitpid.
  struct sigaction childDefault {};
  childDefault.sa_handler = SIG_DFL;
  sigemptyset(&childDefault.sa_mask);
  sigaction(SIGCHLD, &childDefault, nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &oldMask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  auto disclaim = reinterpret_cast<DisclaimFunction>(dlsym(RTLD_DEFAULT, "responsibility_spawnattrs_setdisclaim"));
  if (!disclaim || disclaim(&attributes, 1) != 0) std::fputs("disclaim-unavailable\n", stderr);

  pid_t child = 0;
  int error = posix_spawn(&child, path, nullptr, &attributes, argv + index, environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    std::fprintf(stderr, "korvane-desktop: 启动不了 %s：%s\n", path, std::strerror(error));
    return error == ENOENT ? kNotFoundStatus : kCannotRunStatus;
  }

  gChild = child;
  sigprocmask(SIG_SETMASK, &oldMask, nullptr);

  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }

  sigprocmask(SIG_BLOCK, &forwarded, nullptr);
  gChild = 0;

  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return kSignalStatusBase + WTERMSIG(status);
  return 1;
}
