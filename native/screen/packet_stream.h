// The packet stream of korvane-screen: every byte of standard output in capture mode is one of these
// length-prefixed packets, written by blocks on the serial output queue gOut. gPending counts the
// frames admitted by the capture and not yet written or dropped; it never exceeds kMaxFramesInFlight.
#pragma once

#include <sysexits.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/json.h"
#include "dispatch/dispatch.h"

enum class PacketType : uint8_t { Event = 'E', Frame = 'F' };

// Bytes shared with the output block until it has run.
using PacketBytes = std::shared_ptr<const std::vector<uint8_t>>;

constexpr size_t kPacketPrefixSize = 5;
constexpr size_t kFrameHeaderSize = 12;

// 4-byte big-endian length (type byte + header + body, low 32 bits), then the type byte.
using PacketPrefix = std::array<uint8_t, kPacketPrefixSize>;
PacketPrefix packetPrefix(PacketType type, uint64_t headerLength, uint64_t bodyLength);

// Width and height as big-endian 16-bit (low bits), then the time in ms as a big-endian double.
using FrameHeader = std::array<uint8_t, kFrameHeaderSize>;
FrameHeader frameHeader(int32_t width, int32_t height, double timeMs);

// The most frames admitted and not yet written or dropped.
constexpr int32_t kMaxFramesInFlight = 2;

// Exit statuses, from the BSD sysexits list.
constexpr int kExitUsage = EX_USAGE;        // 64: a bad command line
constexpr int kExitStream = EX_DATAERR;     // 65: the capture failed
constexpr int kExitNoDisplay = EX_NOINPUT;  // 66: no such display among those offered
constexpr int kExitDenied = EX_NOPERM;      // 77: screen recording is not permitted

extern dispatch_queue_t& gOut;
extern std::atomic<int32_t> gPending;

// Creates gOut, open for writing; called once, first thing after SIGPIPE is ignored.
void createOut();

// Queues one packet on gOut and returns at once; callable from any thread.
void packet(PacketType type, PacketBytes header, PacketBytes body, bool lowerPending);

// Writes one packet whole to fd (the output block's body). A write error other than EINTR ends the
// process at once with status 0. Lowers gPending afterwards when asked.
void writePacket(int fd, const PacketPrefix& prefix, const PacketBytes& header, const PacketBytes& body,
                 bool lowerPending);

// Queues an "E" packet with the object as the platform JSON writer writes it without options ("/"
// escaped); nothing when the object cannot be serialised.
void event(const JSONValue& object);

// Ends the process normally with status. Only the first caller runs exit (two threads in exit at
// once is undefined behaviour); a later one waits for the process to end.
[[noreturn]] void exitProcess(int status);

// Never on gOut itself: they wait for gOut to run dry.
[[noreturn]] void failAndExit(const std::string& code, const std::optional<std::string>& message, int status);
[[noreturn]] void exitDenied();
void drainOut();
// The drain before the process ends: returns once every packet queued before it is written, and
// from then on gOut writes nothing (a frame that the encoder hands over while exit runs is lost
// whole instead of being cut off), so the stream ends on a packet boundary.
void closeOut();
