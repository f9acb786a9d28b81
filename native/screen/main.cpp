// korvane-screen: streams one display as JPEG frame packets and JSON event packets on standard
// output, steered by "start", "stop", "fps N" and "width N" lines on standard input; or, with
// "--check" or "--request" alone, answers whether screen recording is permitted.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "CoreGraphics/screen_permission.h"
#include "KCCapture.h"
#include "dispatch/dispatch.h"
#include "options.h"
#include "packet_stream.h"

namespace {

// Asks the system only when --request is given and access is not already granted; prints granted
// or denied and returns 0 or kExitDenied.
int probe(bool request) {
  bool granted = CGPreflightScreenCaptureAccess();
  if (!granted && request) granted = CGRequestScreenCaptureAccess();
  std::puts(granted ? "granted" : "denied");
  std::fflush(stdout);
  return granted ? 0 : kExitDenied;
}

// Runs on a global queue, blocking on standard input. End of input or a read error stops the
// capture, writes what is queued, closes output and exits with 0.
[[noreturn]] void controlLoop(const std::shared_ptr<KCCapture>& capture) {
  ControlLineBuffer buffer;
  for (;;) {
    const std::optional<std::string_view> line = readControlLine(stdin, buffer);
    if (!line) {
      capture->stop();
      closeOut();
      exitProcess(0);
    }
    const ControlCommand command = parseControlCommand(*line);
    switch (command.kind) {
      case ControlCommand::Start:
        capture->start();
        break;
      case ControlCommand::Stop:
        capture->stop();
        break;
      // A value of 0 leaves that setting alone.
      case ControlCommand::Tune:
        capture->tuneFps(command.fps, command.width);
        break;
      case ControlCommand::None:
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A closed reader then shows up as a failed write, which ends the process with status 0 in
  // writeAll.
  std::signal(SIGPIPE, SIG_IGN);
  // Created before anything else, so any error event has a queue to go through.
  createOut();
  if (argc == 2 && (std::strcmp(argv[1], "--check") == 0 || std::strcmp(argv[1], "--request") == 0))
    return probe(std::strcmp(argv[1], "--request") == 0);

  auto capture = std::make_shared<KCCapture>();
  if (argc < 2) failAndExit("ARGS", "--display is required", kExitUsage);
  const CaptureOptions options = parseCaptureOptions(argc, argv);
  if (options.unknownArgument) failAndExit("ARGS", "unknown argument " + *options.unknownArgument, kExitUsage);
  // Covers an absent --display (-1) and a value with no leading digits (0).
  if (options.display < 1) failAndExit("ARGS", "--display is required", kExitUsage);
  capture->setDisplayId(static_cast<uint32_t>(options.display));
  if (options.fps) capture->setFps(*options.fps);
  if (options.width) capture->setWidth(*options.width);
  if (options.excludePid) capture->setExcludePid(*options.excludePid);

  if (!CGPreflightScreenCaptureAccess()) exitDenied();
  capture->start();
  dispatch_async(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0), [capture] { controlLoop(capture); });
  // Never returns; the process lives on until exitProcess or a failed write ends it.
  dispatch_main();
}
