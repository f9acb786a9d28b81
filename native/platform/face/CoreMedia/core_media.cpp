/*
 * Provides CoreMedia times, the host clock and buffer accessors. A time is a value over a
 * timescale plus a valid flag. The host clock reads CLOCK_MONOTONIC into a nanosecond time. Every
 * buffer accessor treats a null reference as empty or invalid instead of dereferencing it.
 */
#include "CoreMedia/core_media.h"

#include <cmath>
#include <cstring>
#include <ctime>

CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale) { return CMTime{value, timescale, kCMTimeFlags_Valid, 0}; }

// Requiring a positive timescale makes CMTimeMake(5, 0) invalid. CMTimeGetSeconds then yields NaN
// instead of dividing by zero.
bool CMTimeIsValid(CMTime time) { return (time.flags & kCMTimeFlags_Valid) && time.timescale > 0; }

double CMTimeGetSeconds(CMTime time) {
  if (!CMTimeIsValid(time)) return std::nan("");
  // For example, value 3 with timescale 2 gives 1.5 seconds.
  return static_cast<double>(time.value) / time.timescale;
}

struct OpaqueCMClock {};

CMClockRef CMClockGetHostTimeClock() {
  // Only the address serves as identity; CMClockGetTime reads any non-null clock the same way.
  static const OpaqueCMClock host;
  return &host;
}

CMTime CMClockGetTime(CMClockRef clock) {
  if (!clock) return kCMTimeInvalid;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  constexpr CMTimeScale kNanosPerSecond = 1000000000;  // host time counts nanoseconds
  // For example, 2 s and 5 ns becomes value 2000000005 at scale 1e9.
  return CMTimeMake(static_cast<CMTimeValue>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec, kNanosPerSecond);
}

size_t CMBlockBufferGetDataLength(const CMBlockBufferRef& buffer) { return buffer ? buffer->bytes.size() : 0; }

OSStatus CMBlockBufferCopyDataBytes(const CMBlockBufferRef& buffer, size_t offset, size_t length, void* destination) {
  if (!buffer || !destination) return kCMBlockBufferBadPointerParameterErr;
  // Checking offset first keeps size - offset from wrapping, and comparing against that difference
  // avoids overflowing offset + length. With 10 bytes, offset 8 and length 3 give a bad length,
  // while offset 10 and length 0 succeed.
  if (offset > buffer->bytes.size()) return kCMBlockBufferBadOffsetParameterErr;
  if (length > buffer->bytes.size() - offset) return kCMBlockBufferBadLengthParameterErr;
  if (length) std::memcpy(destination, buffer->bytes.data() + offset, length);
  return 0;
}

bool CMSampleBufferIsValid(const CMSampleBufferRef& buffer) { return buffer && buffer->valid; }

const CMAttachmentArray* CMSampleBufferGetSampleAttachmentsArray(const CMSampleBufferRef& buffer,
                                                                 bool createIfNecessary) {
  if (!buffer) return nullptr;
  // On request, creates an array holding one empty dictionary. Later calls return that same array.
  if (!buffer->sampleAttachments && createIfNecessary) buffer->sampleAttachments.emplace(1, CFDictionary{});
  return buffer->sampleAttachments ? &*buffer->sampleAttachments : nullptr;
}

CVImageBufferRef CMSampleBufferGetImageBuffer(const CMSampleBufferRef& buffer) {
  return buffer ? buffer->imageBuffer : nullptr;
}
CMBlockBufferRef CMSampleBufferGetDataBuffer(const CMSampleBufferRef& buffer) {
  return buffer ? buffer->dataBuffer : nullptr;
}
CMTime CMSampleBufferGetPresentationTimeStamp(const CMSampleBufferRef& buffer) {
  return buffer ? buffer->presentationTimeStamp : kCMTimeInvalid;
}
