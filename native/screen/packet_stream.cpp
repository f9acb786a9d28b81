/*
 * Writes frame and event packets to standard output through one serial queue, gOut, so packets
 * never interleave. Each packet is a 4-byte big-endian length of type byte plus header plus body,
 * then the type byte, header and body. gPending counts frames handed to the encoder and not yet
 * written or dropped; a write lowers it only after all bytes are out. After closeOut marks the
 * queue closed, later blocks write nothing but still lower it. Exits go through exitProcess, so
 * only the first caller runs exit.
 */
#include "packet_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Never destroyed: exit handlers must not wait for a write that a slow reader holds up.
dispatch_queue_t& gOut = *new dispatch_queue_t;
std::atomic<int32_t> gPending{0};

namespace {
// Set by closeOut on gOut; read only by the blocks of gOut.
std::atomic<bool> gClosed{false};
}  // namespace

PacketPrefix packetPrefix(PacketType type, uint64_t headerLength, uint64_t bodyLength) {
  // Only the low 32 bits are kept: a 12-byte header and a 1000-byte body give 1013, bytes 00 00 03
  // F5.
  const uint64_t n = headerLength + bodyLength + 1;
  return {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
          static_cast<uint8_t>(n), static_cast<uint8_t>(type)};
}

FrameHeader frameHeader(int32_t width, int32_t height, double timeMs) {
  uint64_t bits;
  static_assert(sizeof bits == sizeof timeMs);
  std::memcpy(&bits, &timeMs, sizeof bits);
  // Width and height keep their low 16 bits, big-endian: 320 becomes 01 40. The time follows as
  // its 8 IEEE bytes, most significant first.
  const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  FrameHeader header{static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w), static_cast<uint8_t>(h >> 8),
                     static_cast<uint8_t>(h)};
  for (int i = 0; i < 8; ++i) header[4 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  return header;
}

void createOut() {
  gOut = dispatch_queue_create("com.korvane.screen.out", DISPATCH_QUEUE_SERIAL);
  // A fresh queue starts open.
  gClosed = false;
}

namespace {

void writeAll(int fd, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Any other error, such as a closed reader, ends the process at once without exit handlers.
      _exit(0);
    }
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

}  // namespace

void writePacket(int fd, const PacketPrefix& prefix, const PacketBytes& header, const PacketBytes& body,
                 bool lowerPending) {
  writeAll(fd, prefix.data(), prefix.size());
  if (header && !header->empty()) writeAll(fd, header->data(), header->size());
  if (body && !body->empty()) writeAll(fd, body->data(), body->size());
  if (lowerPending) gPending.fetch_sub(1, std::memory_order_seq_cst);
}

void packet(PacketType type, PacketBytes header, PacketBytes body, bool lowerPending) {
  const PacketPrefix prefix = packetPrefix(type, header ? header->size() : 0, body ? body->size() : 0);
  // The shared byte buffers move into the block and stay alive until it runs.
  dispatch_async(gOut, [prefix, header = std::move(header), body = std::move(body), lowerPending] {
    if (!gClosed.load()) {
      writePacket(STDOUT_FILENO, prefix, header, body, lowerPending);
    } else if (lowerPending) {
      gPending.fetch_sub(1, std::memory_order_seq_cst);  // dropped whole
    }
  });
}

void event(const JSONValue& object) {
  std::optional<std::string> text = NSJSONSerialization::dataWithJSONObject(object, 0, nullptr);
  if (!text) return;
  packet(PacketType::Event, nullptr, std::make_shared<const std::vector<uint8_t>>(text->begin(), text->end()), false);
}

void drainOut() {
  // Returns once every block queued before it has run.
  dispatch_sync(gOut, [] {});
}

void closeOut() {
  // Set on the queue, so packets queued before closeOut are written and later ones are not.
  dispatch_sync(gOut, [] { gClosed = true; });
}

void exitProcess(int status) {
  static std::atomic_flag exiting;
  // A second caller parks forever instead of running exit handlers a second time.
  if (exiting.test_and_set()) {
    for (;;) pause();
  }
  std::exit(status);
}

void failAndExit(const std::string& code, const std::optional<std::string>& message, int status) {
  event({{"event", "error"}, {"code", code}, {"message", message.value_or("")}});
  closeOut();
  exitProcess(status);
}

void exitDenied() {
  event({{"event", "denied"}});
  closeOut();
  exitProcess(kExitDenied);
}
