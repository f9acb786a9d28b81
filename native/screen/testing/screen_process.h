// Runs korvane-screen as a child for tests, in a described world, and reads its standard output
// as packets.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/child_process.h"
#include "testing/packet_reader.h"

class ScreenProcess {
public:
  // Standard error goes where the test's own goes, unless pipeError: then errorText() reads it.
  ScreenProcess(const std::vector<std::string>& args, const nlohmann::json& world = nlohmann::json::object(),
                bool pipeError = false);

  void send(const std::string& text);
  void closeInput() { child_.closeInput(); }
  void closeOutput() { child_.closeOutput(); }
  // Stops reading for a while, so that the child's writes back up.
  void pause(int ms);
  // Shrinks the pipe on the child's standard output (to one page at the least).
  void setOutputPipeSize(int bytes);
  // From now on reads at most chunk bytes at a time with pauseMs between reads: a slow reader.
  void trickle(size_t chunk, int pauseMs);
  // Waits until the child has written bytes that are not read yet; false on time-out.
  bool waitForUnreadOutput(int timeoutMs = 5000);

  // The next packet within timeoutMs; none at the end of output or on time-out.
  std::optional<Packet> next(int timeoutMs = 5000);
  // The next event packet, skipping frames (collected in skippedFrames).
  std::optional<Packet> nextEvent(int timeoutMs = 5000);
  // Everything until the end of output (within timeoutMs); throws on a half packet at the end.
  std::vector<Packet> rest(int timeoutMs = 10000);
  // All bytes until the end of output, as text (probe mode).
  std::string text(int timeoutMs = 5000);
  // Everything on standard error until it closes (with pipeError).
  std::string errorText(int timeoutMs = 5000) { return child_.readError(timeoutMs / 1000.0); }

  // The wait status (waitpid) within timeoutMs; the child is killed if it is still running.
  int wait(int timeoutMs = 10000);
  // The exit status, or -1 when the child did not exit normally.
  int exitStatus(int timeoutMs = 10000);

  std::vector<Packet> skippedFrames;

private:
  bool fill(double seconds);  // reads more bytes; false at the end or on time-out

  ChildProcess child_;
  size_t chunk_ = 1 << 16;
  int chunkPauseMs_ = 0;
  std::vector<uint8_t> bytes_;
  std::vector<Packet> ready_;
};
