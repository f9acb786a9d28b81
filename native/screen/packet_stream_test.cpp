/*
 * Unit tests of the packet stream: prefix and frame-header bytes, writePacket on a pipe and when
 * it lowers gPending, and the queue around the final drain, across threads and with a failing
 * serialisation. Tests that go through gOut capture standard output and call drainOut before
 * reading, so every queued block has run.
 */
#include "packet_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "testing/stdout_capture.h"

namespace {

PacketBytes bytesOf(const std::string& text) {
  return std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end());
}

// One read of at most 64 KiB, so it relies on every expected byte already being in the pipe; an
// error or end of file gives an empty vector.
std::vector<uint8_t> readAvailable(int fd) {
  std::vector<uint8_t> out(1 << 16);
  const ssize_t n = read(fd, out.data(), out.size());
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

class PacketStream : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The null check keeps an output queue that is already there.
    if (!gOut) createOut();
  }
};

TEST_F(PacketStream, DeniedEventHasTheDocumentedPrefix) {
  const std::string json = R"({"event":"denied"})";
  ASSERT_EQ(json.size(), 18u);
  // Length is 1 type byte + 0 header + 18 body = 19 = 0x13, followed by the Event type byte.
  EXPECT_EQ(packetPrefix(PacketType::Event, 0, json.size()), (PacketPrefix{0x00, 0x00, 0x00, 0x13, 0x45}));
}

TEST_F(PacketStream, FrameHeaderOfTheDocumentedExample) {
  EXPECT_EQ(frameHeader(1280, 720, 1700000000000.5),
            (FrameHeader{0x05, 0x00, 0x02, 0xD0, 0x42, 0x78, 0xBC, 0xFE, 0x56, 0x80, 0x08, 0x00}));
  // Only the low 16 bits of a size go out.
  const FrameHeader wide = frameHeader(65536 + 3, 70000, 0);
  // 65539 is 0x10003, so the width's low 16 bits give the bytes 0 and 3.
  EXPECT_EQ(wide[0], 0);
  EXPECT_EQ(wide[1], 3);
  EXPECT_EQ(wide[2] << 8 | wide[3], 70000 & 0xFFFF);
}

TEST_F(PacketStream, LengthCountsTypeHeaderAndBodyLow32Bits) {
  // 1 + 12 + 1000 = 1013 = 0x03F5; for a 2^32-byte body, 2^32 + 1 keeps only its low 32 bits, 1.
  EXPECT_EQ(packetPrefix(PacketType::Frame, 12, 1000), (PacketPrefix{0, 0, 0x03, 0xF5, 'F'}));
  EXPECT_EQ(packetPrefix(PacketType::Frame, 0, 0x1'0000'0000ull), (PacketPrefix{0, 0, 0, 1, 'F'}));
}

TEST_F(PacketStream, WritePacketWritesWholeAndLowersOnlyWhenFlagged) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  gPending = 1;
  const PacketBytes header = bytesOf("HDR"), body = bytesOf("body");
  writePacket(fds[1], packetPrefix(PacketType::Frame, 3, 4), header, body, true);
  EXPECT_EQ(gPending.load(), 0);
  writePacket(fds[1], packetPrefix(PacketType::Event, 0, 4), nullptr, body, false);
  writePacket(fds[1], packetPrefix(PacketType::Event, 0, 0), nullptr, bytesOf(""), false);
  EXPECT_EQ(gPending.load(), 0);
  // Three packets back to back, with lengths 8 (1 + 3 + 4), 5 (1 + 0 + 4) and 1 (an empty body
  // leaves only the type byte).
  const std::vector<uint8_t> expected = {0, 0, 0, 8,   'F', 'H', 'D', 'R', 'b', 'o', 'd', 'y', 0,
                                         0, 0, 5, 'E', 'b', 'o', 'd', 'y', 0,   0,   0,   1,   'E'};
  EXPECT_EQ(readAvailable(fds[0]), expected);
  close(fds[0]);
  close(fds[1]);
}

// The writer cannot have finished while more bytes remain than the pipe holds: whatever it wrote
// so far, the count must still be up.
TEST_F(PacketStream, FrameLowersPendingOnlyAfterItsLastByte) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The small pipe makes the body of 4 × capacity block the writer; the granted size is read back
  // and used.
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  const auto capacity = static_cast<size_t>(fcntl(fds[1], F_GETPIPE_SZ));
  const PacketBytes header = bytesOf(std::string(kFrameHeaderSize, 'h'));
  const PacketBytes body = bytesOf(std::string(4 * capacity, 'j'));
  const size_t total = kPacketPrefixSize + header->size() + body->size();
  gPending = 1;
  std::thread writer(
      [&] { writePacket(fds[1], packetPrefix(PacketType::Frame, header->size(), body->size()), header, body, true); });
  auto readUpTo = [&](size_t until, size_t& got) {
    std::vector<uint8_t> chunk(until - got);
    while (got < until) {
      const ssize_t n = read(fds[0], chunk.data(), until - got);
      ASSERT_GT(n, 0);
      got += size_t(n);
    }
  };
  size_t got = 0;
  // Once total - capacity - 1 bytes are read, at most capacity more fit in the pipe, so at least
  // one byte is still unwritten.
  readUpTo(total - capacity - 1, got);
  EXPECT_EQ(gPending.load(), 1) << "lowered before the last byte was written";
  readUpTo(total, got);
  writer.join();
  EXPECT_EQ(gPending.load(), 0);
  close(fds[0]);
  close(fds[1]);
}

// What is queued before the final drain goes out whole; what comes after it (a frame handed over
// while exit runs) goes nowhere and still leaves the count.
TEST_F(PacketStream, NothingIsWrittenAfterTheFinalDrain) {
  {
    StdoutCapture capture;
    event({{"event", "ready"}, {"w", 1}, {"h", 2}});
    closeOut();
    gPending = 1;
    // This frame has lowerPending set: it is never written, yet it still brings the count from 1
    // to 0.
    packet(PacketType::Frame, bytesOf(std::string(kFrameHeaderSize, 'h')), bytesOf("late"), true);
    event({{"event", "late"}});
    drainOut();
    EXPECT_EQ(gPending.load(), 0);
    // Straight to standard output, behind anything that gOut may have written.
    writePacket(STDOUT_FILENO, packetPrefix(PacketType::Event, 0, 2), nullptr, bytesOf("{}"), false);
    // Two packets, ready and the direct one, show that neither late packet reached standard
    // output.
    const std::vector<Packet> packets = capture.waitForPackets(2, StdoutCapture::kWaitMs);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].event.value("event", ""), "ready");
    EXPECT_EQ(packets[1].raw, "{}");
  }
  createOut();  // the rest of this process's tests want an open output
}

TEST_F(PacketStream, EventsEscapeSlashesAndPacketsFromThreadsStayWhole) {
  StdoutCapture capture;
  event({{"event", "error"}, {"code", "ARGS"}, {"message", "unknown argument a/b"}});
  auto sender = [](char tag) {
    for (int i = 0; i < 50; ++i)
      packet(PacketType::Event, nullptr, bytesOf(std::string(R"({"t":")") + std::string(3000, tag) + "\"}"), false);
  };
  // Each thread queues 50 events of 3000 copies of one letter; a split or interleaved write would
  // mix letters or change lengths.
  std::thread a(sender, 'a'), b(sender, 'b');
  a.join();
  b.join();
  drainOut();
  const std::vector<Packet> packets = capture.packetsSoFar();
  // 1 error event + 2 × 50 thread events.
  ASSERT_EQ(packets.size(), 101u);
  EXPECT_NE(packets[0].raw.find(R"("unknown argument a\/b")"), std::string::npos) << packets[0].raw;
  EXPECT_EQ(packets[0].raw.find(": "), std::string::npos);
  int as = 0, bs = 0;
  for (size_t i = 1; i < packets.size(); ++i) {
    const std::string t = packets[i].event.at("t");
    ASSERT_EQ(t.size(), 3000u);
    EXPECT_EQ(t.find_first_not_of(t[0]), std::string::npos);
    (t[0] == 'a' ? as : bs)++;
  }
  EXPECT_EQ(as, 50);
  EXPECT_EQ(bs, 50);
}

TEST_F(PacketStream, UnserialisableEventSendsNothing) {
  StdoutCapture capture;
  // These message bytes cannot be serialised, so this event queues nothing.
  event({{"event", "error"}, {"message", std::string("\xff\xfe")}});
  event({{"event", "ready"}});
  drainOut();
  const std::vector<Packet> packets = capture.packetsSoFar();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].event.at("event"), "ready");
}

}  // namespace
