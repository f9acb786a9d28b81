// The run mode through the built binary, with a shell as the child.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "testing/child_process.h"
#include "testing/poll_until.h"
#include "testing/temp_dir.h"

namespace {

const std::string kBinary = KORVANE_DESKTOP_PATH;
const std::string kRunUsage = "用法：korvane-desktop run -- <程序> [参数…]\n";
const std::string kDisclaim = "disclaim-unavailable\n";

TEST(RunMode, WithoutAProgramGivesTheRunUsageAndStatus64) {
  for (auto args : std::vector<std::vector<std::string>>{{"run"}, {"run", "--"}}) {
    args.insert(args.begin(), kBinary);
    ChildProcess child(args);
    EXPECT_EQ(child.readError(), kRunUsage);
    EXPECT_EQ(child.exitStatus(), 64);
  }
}

TEST(RunMode, ExitsWithTheChildsStatusWithOrWithoutTheSeparator) {
  for (auto args :
       std::vector<std::vector<std::string>>{{"run", "/bin/sh", "-c", "echo \"$0:$1\"; exit 3", "a/b", "x"},
                                             {"run", "--", "/bin/sh", "-c", "echo \"$0:$1\"; exit 3", "a/b", "x"}}) {
    args.insert(args.begin(), kBinary);
    ChildProcess child(args);
    EXPECT_EQ(child.readLine(), "a/b:x");  // the child shares standard output
    EXPECT_EQ(child.readError(), kDisclaim);
    EXPECT_EQ(child.exitStatus(), 3);
  }
}

TEST(RunMode, AChildEndedBySignalGives128PlusTheSignal) {
  ChildProcess child({kBinary, "run", "/bin/sh", "-c", "kill -KILL $$"});
  EXPECT_EQ(child.exitStatus(), 137);
}

TEST(RunMode, TheChildsEndIsKeptWhenTheLauncherIgnoresSIGCHLD) {
  // Ignored SIGCHLD would let the system reap the child; its status must still come through.
  ChildOptions options;
  options.ignoredSignals = {SIGCHLD};
  struct Case {
    const char* script;
    int status;
  } cases[] = {{"exit 3", 3}, {"kill -KILL $$", 137}, {"exit 0", 0}};
  for (const auto& c : cases) {
    ChildProcess child({kBinary, "run", "/bin/sh", "-c", c.script}, options);
    EXPECT_EQ(child.exitStatus(), c.status) << c.script;
  }
}

TEST(RunMode, TerminationSignalsAreForwardedToTheChild) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer holds a signal's handler back while the process waits in waitid, so the
  // signal reaches the child only after the child has ended by itself.
  GTEST_SKIP() << "ThreadSanitizer delays signal handlers during waitid";
#endif
  ChildProcess child({kBinary, "run", "/bin/sh", "-c", "echo ready; exec sleep 20"});
  ASSERT_EQ(child.readLine(), "ready");
  child.sendSignal(SIGTERM);
  EXPECT_EQ(child.exitStatus(), 143);
}

TEST(RunMode, LaunchFailuresGive127ForMissingAnd126ForOtherErrors) {
  TempDir dir;
  std::string plain = dir.file("not-executable");
  std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
  chmod(plain.c_str(), 0644);
  struct Case {
    std::vector<std::string> args;
    std::string program;
    int status;
  } cases[] = {
      {{"run", "/nonexistent/program"}, "/nonexistent/program", 127},
      {{"run", "--", "--", "x"}, "--", 127},       // only the first "--" is skipped
      {{"run", "--foo"}, "--foo", 127},            // a path, not a separator
      {{"run", "sh", "-c", "exit 0"}, "sh", 127},  // no search of PATH
      {{"run", plain}, plain, 126},
  };
  for (auto& c : cases) {
    c.args.insert(c.args.begin(), kBinary);
    ChildProcess child(c.args);
    std::string text = strerror(c.status == 127 ? ENOENT : EACCES);
    EXPECT_EQ(child.readError(), kDisclaim + "korvane-desktop: 启动不了 " + c.program + "：" + text + "\n");
    EXPECT_EQ(child.exitStatus(), c.status) << c.program;
  }
}

TEST(RunMode, AnIgnoredHangUpStaysIgnoredAndIsNotForwarded) {
  ChildOptions options;
  options.ignoredSignals = {SIGHUP};
  ChildProcess child({kBinary, "run", "/bin/sh", "-c", "echo ready; read line; grep '^SigIgn' /proc/$$/status"},
                     options);
  ASSERT_EQ(child.readLine(), "ready");
  child.sendSignal(SIGHUP);
  // Handled (and so forwarded, were it not ignored) once the kernel no longer holds it.
  ASSERT_TRUE(pollUntil([&] { return !child.signalPending(SIGHUP); }));
  child.write("go\n");
  auto line = child.readLine();
  ASSERT_TRUE(line);
  unsigned long long mask = std::stoull(line->substr(line->find_first_of("0123456789abcdef")), nullptr, 16);
  EXPECT_TRUE(mask & 1) << *line;  // SIGHUP (1) ignored in the child
  EXPECT_EQ(child.exitStatus(), 0);
}

}  // namespace
