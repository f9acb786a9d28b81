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
  // How long the waits wait by default: far beyond the normal case, so that a loaded machine that
  // stops the child for a while does not fail a test.
  static constexpr int kWaitMs = 60000;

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
  bool waitForUnreadOutput(int timeoutMs = kWaitMs);
  // Reads until the bytes of a frame packet have begun to come and the packet is not whole yet: the
  // child is writing it, or has it in the pipe. False at the end of output or on time-out.
  bool readIntoAFrame(int timeoutMs = kWaitMs);
  // Reads the rest of that frame packet at the trickle's pace but for its last atOnce bytes, which
  // it takes as soon as they come, and trickles again after them: the pipe has room for the next
  // packet the moment this one is out. False at the end of output or on time-out.
  bool finishTheFrame(size_t atOnce, int timeoutMs = kWaitMs);

  // The next packet within timeoutMs; none at the end of output or on time-out.
  std::optional<Packet> next(int timeoutMs = kWaitMs);
  // The next event packet, skipping frames (collected in skippedFrames).
  std::optional<Packet> nextEvent(int timeoutMs = kWaitMs);
  // Everything until the end of output (within timeoutMs); throws on a half packet at the end.
  std::vector<Packet> rest(int timeoutMs = kWaitMs);
  // All bytes until the end of output, as text (probe mode).
  std::string text(int timeoutMs = kWaitMs);
  // Everything on standard error until it closes (with pipeError).
  std::string errorText(int timeoutMs = kWaitMs) { return child_.readError(timeoutMs / 1000.0); }

  // The wait status (waitpid) within timeoutMs; the child is killed if it is still running.
  int wait(int timeoutMs = kWaitMs);
  // The exit status, or -1 when the child did not exit normally.
  int exitStatus(int timeoutMs = kWaitMs);

  std::vector<Packet> skippedFrames;

private:
  // Reads more bytes, at most max (the trickle's chunk by default) and after the trickle's pause
  // unless atOnce; false at the end or on time-out.
  bool fill(double seconds, size_t max = 0, bool atOnce = false);
  // Bytes still to come of the packet whose start is in bytes_.
  size_t unreadOfThePacket() const;

  ChildProcess child_;
  size_t chunk_ = 1 << 16;
  int chunkPauseMs_ = 0;
  std::vector<uint8_t> bytes_;
  std::vector<Packet> ready_;
};
